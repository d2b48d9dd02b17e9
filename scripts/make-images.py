#!/usr/bin/env python3
"""make-images.py -- draws the listing icons and the sample site's pictures as GIF files.

The GIFs in data/ are committed; run this only to redraw them:
    python3 scripts/make-images.py data/site
Everything is drawn here from simple shapes, so the pictures are our own.
"""
import os
import sys

# One palette for every picture: index 0 is transparent in the icons.
PALETTE = [
    (255, 255, 255),  # 0 background (transparent in icons)
    (0, 0, 0),        # 1 outline
    (255, 255, 255),  # 2 paper
    (128, 128, 128),  # 3 grey
    (0, 64, 160),     # 4 blue
    (240, 200, 40),   # 5 yellow
    (40, 140, 60),    # 6 green
    (190, 40, 40),    # 7 red
    (210, 170, 90),   # 8 tan (folders)
    (150, 110, 50),   # 9 dark tan
    (200, 200, 200),  # 10 light grey
    (120, 170, 230),  # 11 sky
    (90, 60, 140),    # 12 purple
    (245, 235, 215),  # 13 stone
    (170, 150, 120),  # 14 stone shadow
    (30, 90, 120),    # 15 teal
]


def lzw_encode(pixels, min_code_size):
    """GIF LZW: variable-width codes packed least significant bit first."""
    clear = 1 << min_code_size
    end = clear + 1
    table = {bytes([i]): i for i in range(clear)}
    next_code = end + 1
    width = min_code_size + 1
    out = bytearray()
    bits = 0
    nbits = 0

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    run = b""
    for p in pixels:
        candidate = run + bytes([p])
        if candidate in table:
            run = candidate
            continue
        emit(table[run])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear)
            table = {bytes([i]): i for i in range(clear)}
            next_code = end + 1
            width = min_code_size + 1
        run = bytes([p])
    if run:
        emit(table[run])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def write_gif(path, grid, transparent):
    height = len(grid)
    width = len(grid[0])
    data = bytearray(b"GIF89a")
    data += width.to_bytes(2, "little") + height.to_bytes(2, "little")
    data += bytes([0xF3, 0, 0])  # global colour table of 16 entries
    for r, g, b in PALETTE:
        data += bytes([r, g, b])
    if transparent:
        data += bytes([0x21, 0xF9, 4, 0x01, 0, 0, 0, 0])  # graphic control: index 0 transparent
    data += bytes([0x2C, 0, 0, 0, 0]) + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\x00"
    pixels = [c for row in grid for c in row]
    min_code_size = 4
    body = lzw_encode(pixels, min_code_size)
    data.append(min_code_size)
    for i in range(0, len(body), 255):
        chunk = body[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data += b"\x00\x3B"
    with open(path, "wb") as f:
        f.write(data)


def canvas(w, h, fill=0):
    return [[fill] * w for _ in range(h)]


def rect(g, x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            g[y][x] = c


def box(g, x0, y0, x1, y1, c):
    for x in range(x0, x1 + 1):
        g[y0][x] = g[y1][x] = c
    for y in range(y0, y1 + 1):
        g[y][x0] = g[y][x1] = c


def glyph(g, x0, y0, rows, c):
    for dy, row in enumerate(rows):
        for dx, ch in enumerate(row):
            if ch == "#":
                g[y0 + dy][x0 + dx] = c


# Icons are 20 by 22 pixels: a sheet of paper with a folded corner and a sign of its kind.
def page():
    g = canvas(20, 22)
    rect(g, 3, 1, 16, 20, 2)
    box(g, 3, 1, 16, 20, 1)
    for i in range(5):  # the folded corner
        for x in range(12 + i, 17):
            g[1 + i][x] = 0
        g[1 + i][12 + i] = 1
        g[5][12 + i] = 1
        g[1 + i][12] = 1
    return g


def icon_text():
    g = page()
    for y in (8, 10, 12, 14, 16):
        rect(g, 5, y, 14 if y != 16 else 10, y, 3)
    return g


def icon_html():
    g = page()
    glyph(g, 5, 9, ["  #     #  ", " #   #   # ", "#   #     #", " # #     # ", "  #     #  "], 4)
    rect(g, 5, 16, 14, 16, 3)
    return g


def icon_image():
    g = page()
    rect(g, 5, 7, 14, 17, 11)
    glyph(g, 11, 8, ["##", "##"], 5)
    glyph(g, 5, 12, ["   #      ", "  ###   # ", " ##### ###", "##########", "##########", "##########"], 6)
    return g


def icon_sound():
    g = page()
    glyph(g, 6, 7, ["    #####", "    #   #", "    #   #", "    #   #", "    #   #", "    #   #",
                    "  ###  ##", " ####  ##", "  ##     "], 1)
    return g


def icon_movie():
    g = page()
    rect(g, 5, 7, 14, 17, 1)
    for y in range(8, 17, 2):
        g[y][6] = g[y][13] = 2
    rect(g, 8, 9, 11, 15, 11)
    return g


def icon_binary():
    g = page()
    glyph(g, 5, 8, [" #   ##  #", "##  #  ###", " #  #  # #", " #  #  # #", "###  ##  #"], 1)
    glyph(g, 5, 14, ["##  #   # ", "  ###  ###", "##  #   # "], 3)
    return g


def icon_compressed():
    g = page()
    for y in range(6, 19):
        g[y][9] = 3 if y % 2 else 1
        g[y][10] = 1 if y % 2 else 3
    rect(g, 8, 14, 11, 17, 5)
    box(g, 8, 14, 11, 17, 1)
    return g


def icon_script():
    g = page()
    rect(g, 5, 7, 14, 17, 1)
    glyph(g, 6, 9, ["#   ", " #  ", "  # ", " #  ", "#   "], 6)
    rect(g, 10, 15, 13, 15, 6)
    return g


def icon_unknown():
    g = page()
    glyph(g, 7, 7, [" #### ", "##  ##", "    ##", "   ## ", "  ##  ", "  ##  ", "      ", "  ##  ", "  ##  "], 7)
    return g


def icon_folder():
    g = canvas(20, 22)
    rect(g, 2, 6, 17, 18, 8)
    box(g, 2, 6, 17, 18, 1)
    rect(g, 3, 4, 8, 5, 8)
    box(g, 2, 3, 9, 6, 1)
    rect(g, 3, 4, 8, 5, 8)
    rect(g, 3, 9, 16, 9, 9)
    return g


def icon_back():
    g = canvas(20, 22)
    # An arrow that points up and to the left: to the parent directory.
    glyph(g, 3, 3, ["    #         ", "   ###        ", "  #####       ", " #######      ", "   ###        ",
                    "   ###        ", "   ###        ", "   ###        ", "   ########## ", "   ########## ",
                    "   ########## ", "           ###", "           ###", "           ###", "           ###"], 4)
    return g


def icon_blank():
    return canvas(20, 22)


ICONS = {
    "text.gif": icon_text, "html.gif": icon_html, "image.gif": icon_image, "sound.gif": icon_sound,
    "movie.gif": icon_movie, "binary.gif": icon_binary, "compressed.gif": icon_compressed,
    "script.gif": icon_script, "unknown.gif": icon_unknown, "folder.gif": icon_folder, "back.gif": icon_back,
    "blank.gif": icon_blank,
}


def portico_banner():
    """A portico: steps, six columns, an architrave and a pediment, on a sky. 300 by 120 pixels.

    The sample image map cuts it into three parts: the pediment, the columns and the steps."""
    w, h = 300, 120
    g = canvas(w, h, 11)
    # pediment: a triangle from x 40..260, y 8..34
    for y in range(8, 35):
        half = (y - 8) * 110 // 26
        rect(g, 150 - half, y, 150 + half, y, 13)
        g[y][150 - half] = g[y][150 + half] = 14
    rect(g, 40, 34, 260, 34, 14)
    rect(g, 40, 35, 260, 42, 13)  # architrave
    box(g, 40, 35, 260, 42, 14)
    for i in range(6):  # columns with capitals and bases
        x = 52 + i * 38
        rect(g, x - 3, 43, x + 17, 46, 13)
        rect(g, x, 47, x + 14, 90, 13)
        for fx in range(x + 3, x + 14, 4):
            rect(g, fx, 48, fx, 89, 14)
        rect(g, x - 3, 91, x + 17, 93, 13)
    for step, y in enumerate(range(94, 118, 8)):  # three steps
        rect(g, 34 - step * 6, y, 266 + step * 6, y + 7, 13 if step % 2 == 0 else 10)
        rect(g, 34 - step * 6, y + 7, 266 + step * 6, y + 7, 14)
    return g


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "site")
    icons = os.path.join(root, "icons")
    images = os.path.join(root, "htdocs", "images")
    os.makedirs(icons, exist_ok=True)
    os.makedirs(images, exist_ok=True)
    for name, draw in ICONS.items():
        write_gif(os.path.join(icons, name), draw(), transparent=True)
    write_gif(os.path.join(images, "portico.gif"), portico_banner(), transparent=False)


if __name__ == "__main__":
    main()
