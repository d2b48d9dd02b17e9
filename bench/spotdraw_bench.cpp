// spotdraw_bench.cpp -- the image map editor's speed: loading a 4000 x 4000 GIF and BMP into CDib
// (with the picture the view paints), and redrawing a map of 500 hotspots while a selection is dragged.
//
//   spotdraw-bench DIRECTORY [ROUNDS]
//
// Writes its test images into DIRECTORY. Prints the median of ROUNDS rounds for each figure.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gif_lib.h>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "mainframe.h"
#include "messagebox.h"

using namespace spotdraw;
using Clock = std::chrono::steady_clock;

namespace {

// Prompter that prints every message on stderr and answers ok, and gives no map name, so loading
// and editing get their answers without a user.
struct Quiet : Prompter {
    Answer message(std::string_view text, Icon, Buttons) override {
        std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
        return Answer::ok;
    }
    std::optional<std::string> map_name(NameMode) override { return std::nullopt; }
};

// Width and height of both test images: 16,000,000 pixels each.
constexpr int SIDE = 4000;

// A picture with some structure, so that LZW has real work: diagonal bands with noise.
uint8_t pixel(int x, int y, std::minstd_rand& random) {
    // x/7 + y/5 masked to 0..63, plus 64 when the low three random bits are zero (about one pixel
    // in eight), so values stay in 0..127; x=14, y=10 gives 2+2=4, or 68 with noise.
    return static_cast<uint8_t>(((x / 7 + y / 5) & 0x3F) + ((random() & 7) == 0 ? 64 : 0));
}

// giflib output callback: UserData is the ofstream handed to EGifOpen, and returning the full
// length reports every byte as written.
int to_string_writer(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::ofstream*>(gif->UserData)->write(reinterpret_cast<const char*>(data), length);
    return length;
}

void write_gif(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    int error = 0;
    GifFileType* gif = EGifOpen(&out, to_string_writer, &error);
    std::vector<GifColorType> colours(256);
    // Palette entry i is (i, 255-i, 3i), with 3i wrapping modulo 256 in the byte cast.
    for (int i = 0; i < 256; ++i)
        colours[static_cast<size_t>(i)] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i),
                                           static_cast<GifByteType>(i * 3)};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // Both screen and image are SIDE square with 8 bits of colour resolution and the 256-entry
    // palette; the image is not interlaced.
    EGifPutScreenDesc(gif, SIDE, SIDE, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, SIDE, SIDE, false, nullptr);
    // Seed 1, also used by write_bmp, gives the same noise on every run, so runs compare like for
    // like.
    std::minstd_rand random(1);
    std::vector<GifPixelType> line(SIDE);
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x)
            line[static_cast<size_t>(x)] = pixel(x, y, random);
        EGifPutLine(gif, line.data(), SIDE);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

// Appends v as four bytes, lowest first, the little-endian order of BMP header fields; 54 becomes
// 36 00 00 00.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void write_bmp(const std::string& path) {
    size_t stride = SIDE * 3; // 12000, already a multiple of 4
    std::string out = "BM";
    // File size: 54 header bytes plus 12000 x 4000 pixel bytes, 48,000,054 in all.
    put32(out, static_cast<uint32_t>(54 + stride * SIDE));
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, SIDE);
    put32(out, SIDE);
    out += std::string("\x01\x00\x18\x00", 4);
    // Zeros for the remaining 24 bytes fill the info header out to its 40.
    out += std::string(24, '\0');
    std::minstd_rand random(1);
    std::string row(stride, '\0');
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x) {
            uint8_t v = pixel(x, y, random);
            row[3 * static_cast<size_t>(x)] = static_cast<char>(v);
            row[3 * static_cast<size_t>(x) + 1] = static_cast<char>(255 - v);
            row[3 * static_cast<size_t>(x) + 2] = static_cast<char>(v * 3);
        }
        file.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// Sorts a copy and takes the element at size/2: the third of 5 rounds, the upper middle of 4;
// rounds is at least 1, so the vector is never empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Loading as the editor does: the CDib, then the picture the view paints from it.
void bench_load(const std::string& path, const char* label, int rounds) {
    std::vector<double> load, picture;
    Quiet quiet;
    for (int r = 0; r < rounds; ++r) {
        CDib dib;
        auto start = Clock::now();
        // A failed load ends this file's figures without printing a line.
        if (!dib.load(path, quiet)) return;
        auto loaded = Clock::now();
        // The painted picture is timed apart: an RGB32 image filled by to_rgb32 over sizeInBytes/4
        // pixels, 4000 x 4000 x 4 / 4 = 16,000,000.
        QImage image(dib.width(), dib.height(), QImage::Format_RGB32);
        dib.to_rgb32(std::span<uint32_t>(reinterpret_cast<uint32_t*>(image.bits()),
                                         static_cast<size_t>(image.sizeInBytes() / 4)));
        auto converted = Clock::now();
        load.push_back(milliseconds(loaded - start));
        picture.push_back(milliseconds(converted - loaded));
    }
    std::printf("%-34s %8.1f ms  (+ %6.1f ms to build the painted picture)\n", label, median(load),
                median(picture));
}

// Builds a mouse event at widget coordinates p, with the global position mapped from them, and
// delivers it at once through sendEvent.
void send(QWidget* widget, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(p), widget->mapToGlobal(QPointF(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// 500 hotspots of the three kinds over the picture; twenty of them selected and dragged across the
// window, what each mouse move damaged painted before the next move. Then the same with every move
// repainting the whole window (scrolling, a new image), the worst case.
void bench_drag(const std::string& gif, int rounds) {
    CMainFrame frame;
    frame.resize(1280, 960);
    frame.show();
    Quiet quiet;
    CSpotdrawDoc& doc = frame.document();
    doc.select_image(gif, quiet);
    std::minstd_rand random(3);
    // Corners fall in 0..1100 across and 0..825 down (y scaled by 3/4), extents 10..120 pixels.
    std::uniform_int_distribution<int> place(0, 1100), size(10, 120);
    for (int i = 0; i < 500; ++i) {
        int x = place(random), y = place(random) * 3 / 4;
        std::unique_ptr<CDrawObj> hotspot;
        // Every third hotspot (i%3 == 2) is an eight-vertex polygon; the others are rectangles
        // given i%3, 0 or 1, as second argument.
        if (i % 3 == 2) {
            auto poly = std::make_unique<CDrawPoly>(Rect{});
            for (int k = 0; k < 8; ++k)
                poly->add_vertex({x + size(random), y + size(random)});
            hotspot = std::move(poly);
        } else {
            hotspot = std::make_unique<CDrawRect>(Rect{x, y, x + size(random), y + size(random)}, i % 3);
        }
        // One hotspot in ten has no URL; set_marks_from_url runs after each URL is assigned.
        hotspot->url = i % 10 == 0 ? "" : "/page" + std::to_string(i) + ".html";
        hotspot->set_marks_from_url();
        doc.add_hotspot(std::move(hotspot));
    }
    frame.view().document_changed(true);
    MapEditor& editor = frame.view().editor();
    // Selects hotspots 0, 25, ..., 475, twenty in all.
    for (int i = 0; i < 20; ++i)
        editor.select(doc.hotspots[static_cast<size_t>(i * 25)].get(), true);
    QWidget* viewport = frame.view().viewport();
    QApplication::processEvents();

    std::vector<double> per_move;
    for (int r = 0; r < rounds; ++r) {
        // Grab the first selected hotspot at a point inside it and drag it 200 steps.
        const CDrawObj* first = editor.selection.front();
        Rect box = first->position.normalised();
        QPoint grab = frame.view().viewport_point({box.left + 1, box.top + 1});
        // Steps right from the box's corner until the point under the cursor hits a hotspot,
        // stopping at the box's right edge, so the press starts a drag rather than landing on bare
        // picture.
        while (!doc.hotspot_at(frame.view().image_point(grab)) && grab.x() < box.right)
            grab.rx() += 1;
        send(viewport, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        auto start = Clock::now();
        const int moves = 200;
        for (int m = 1; m <= moves; ++m) {
            // Offsets cycle: (m%100)*3 up to 297 px across and (m%50)*2 up to 98 px down; m=120
            // gives (60, 40).
            QPoint p = grab + QPoint((m % 100) * 3, (m % 50) * 2);
            send(viewport, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
            QApplication::processEvents(); // paints what the move damaged, as the next frame would
        }
        // The round's time divided by 200, the paints that processEvents triggers included.
        per_move.push_back(milliseconds(Clock::now() - start) / moves);
        send(viewport, QEvent::MouseButtonRelease, grab, Qt::LeftButton, Qt::NoButton);
    }
    double ms = median(per_move);
    // 4 ms a move prints 250 moves a second.
    std::printf("%-34s %8.2f ms a move (%.0f moves a second; a mouse reports 60 to 125)\n",
                "drag 20 of 500 hotspots, 1280x960", ms, 1000.0 / ms);
    std::vector<double> whole;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        // repaint() paints at once, so 50 calls time 50 whole-view paints without the event loop.
        for (int m = 0; m < 50; ++m)
            viewport->repaint();
        whole.push_back(milliseconds(Clock::now() - start) / 50);
    }
    std::printf("%-34s %8.2f ms a frame\n", "whole view with 500 hotspots", median(whole));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: spotdraw-bench DIRECTORY [ROUNDS]\n");
        return 2;
    }
    QApplication app(argc, argv);
    portico::ui::set_app_title("Portico Image Map Editor");
    std::string dir = argv[1];
    // A count below 1, or a non-number that atoi reads as 0, becomes 1.
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string gif = dir + "/big.gif", bmp = dir + "/big.bmp";
    // Both images are written before any timing, so writing them is never measured.
    write_gif(gif);
    write_bmp(bmp);
    bench_load(gif, "load 4000x4000 GIF (8 bits)", rounds);
    bench_load(bmp, "load 4000x4000 BMP (24 bits)", rounds);
    bench_drag(gif, rounds);
    return 0;
}
