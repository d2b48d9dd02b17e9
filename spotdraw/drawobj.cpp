// drawobj.cpp -- hotspot geometry: handles, stored texts, hit tests on the true shape, the clipboard form.
#include "drawobj.h"

#include <cmath>
#include <cstring>

#include "content/shapes.h"

namespace spotdraw {

namespace server = kestrel::imagemap;

namespace {

// Copies an editor point into the shapes module's point type field by field, so the server's hit
// tests can run on editor vertices.
server::Point to_server(Point p) {
    return {p.x, p.y};
}

// Tests the six ASCII blank characters directly, with no call into the C library or its locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Appends " x,y": the point (3,-7) appends " 3,-7", which hotspot_from_text splits again at the
// blank and the comma.
void append_point(std::string& text, Point p) {
    text += ' ';
    text += std::to_string(p.x);
    text += ',';
    text += std::to_string(p.y);
}

// Sums in 64 bits so that two large coordinates cannot overflow; the division truncates toward
// zero, so mid(1, 4) is 2 and mid(-3, 0) is -1.
int64_t mid(int32_t a, int32_t b) {
    return (int64_t{a} + b) / 2;
}

} // namespace

// ---- CDrawObj

Point CDrawObj::handle(int n) const {
    // Handles run clockwise from the top-left: 1 top-left, 2 top middle, 3 top-right, 4 right
    // middle, 5 bottom-right, 6 bottom middle, 7 bottom-left, 8 left middle. The raw position is
    // used, so handle 1 stays the corner being dragged while the box is drawn backwards.
    const Rect& r = position;
    int32_t cx = static_cast<int32_t>(mid(r.left, r.right)), cy = static_cast<int32_t>(mid(r.top, r.bottom));
    switch (n) {
    case 1:
        return {r.left, r.top};
    case 2:
        return {cx, r.top};
    case 3:
        return {r.right, r.top};
    case 4:
        return {r.right, cy};
    case 5:
        return {r.right, r.bottom};
    case 6:
        return {cx, r.bottom};
    case 7:
        return {r.left, r.bottom};
    case 8:
        return {r.left, cy};
    default:
        return {r.left, r.top};
    }
}

// Opposite handles share a cursor because they resize along the same axis or diagonal; numbers
// outside 1..8 get the arrow.
Cursor CDrawObj::handle_cursor(int n) const {
    switch (n) {
    case 1:
    case 5:
        return Cursor::size_nwse;
    case 2:
    case 6:
        return Cursor::size_ns;
    case 3:
    case 7:
        return Cursor::size_nesw;
    case 4:
    case 8:
        return Cursor::size_we;
    default:
        return Cursor::arrow;
    }
}

// Each coordinate is widened before the ±2 and then clamped, so handles at extreme coordinates do
// not wrap; a handle at (10,20) gives {8,18,12,22}.
Rect CDrawObj::handle_rect(int n) const {
    Point p = handle(n);
    return {clamp_coord(int64_t{p.x} - 2), clamp_coord(int64_t{p.y} - 2), clamp_coord(int64_t{p.x} + 2),
            clamp_coord(int64_t{p.y} + 2)};
}

// When not selected, the normalised box is used, so a box drawn right to left still hits. When
// selected, handles are tried from 1 upward and the first match wins, so overlapping handles on a
// tiny box go to the lower number.
int CDrawObj::hit_test(Point p, bool selected) const {
    if (!selected) return position.normalised().contains(p) ? 1 : 0;
    int count = handle_count();
    for (int n = 1; n <= count; ++n)
        if (handle_rect(n).contains(p)) return n;
    return 0;
}

// Only the edges that the handle touches change, and the result goes through the virtual move_to.
// Dragging handle 1 past handle 5 leaves an unnormalised rectangle, which readers normalise when
// they need to.
void CDrawObj::move_handle_to(int n, Point p) {
    Rect r = position;
    switch (n) {
    case 1:
        r.left = p.x, r.top = p.y;
        break;
    case 2:
        r.top = p.y;
        break;
    case 3:
        r.right = p.x, r.top = p.y;
        break;
    case 4:
        r.right = p.x;
        break;
    case 5:
        r.right = p.x, r.bottom = p.y;
        break;
    case 6:
        r.bottom = p.y;
        break;
    case 7:
        r.left = p.x, r.bottom = p.y;
        break;
    case 8:
        r.left = p.x;
        break;
    // Any other handle number leaves the hotspot unchanged.
    default:
        return;
    }
    move_to(r);
}

// Only draw_mode and brush_on follow the URL; pen_on is left as it is.
void CDrawObj::set_marks_from_url() {
    bool has_url = !url.empty();
    draw_mode = has_url ? R2_NOT : R2_COPYPEN;
    brush_on = !has_url;
}

// The text length limit applies to every kind and the vertex limit only to polygons. In this file,
// only CDrawPoly reports the polygon kind.
bool CDrawObj::server_can_read() const {
    if (registry_text().size() > MAX_HOTSPOT_TEXT) return false;
    return kind() != ShapeKind::polygon ||
           static_cast<const CDrawPoly*>(this)->vertices.size() <= MAX_POLYGON_VERTICES;
}

// ---- CDrawRect

std::string CDrawRect::type_name() const {
    // hotspot_from_text maps "Ellipse" back to shape 1 and any other word to shape 0.
    if (shape == 0) return "Rectangle";
    if (shape == 1) return "Ellipse";
    return "??UNKNOWN SHAPE??";
}

// The position is normalised first: url "/a.html" with position {30,40,10,20} gives "Rectangle
// /a.html 10,20 30,40".
std::string CDrawRect::registry_text() const {
    Rect r = position.normalised();
    std::string text = type_name() + " " + url;
    append_point(text, {r.left, r.top});
    append_point(text, {r.right, r.bottom});
    return text;
}

bool CDrawRect::intersects(const Rect& rect) const {
    // Rectangles use the bounding box test. For ellipses, x0..x1 and y0..y1 form the half-open
    // overlap of the box and the area.
    if (shape != 1) return position.meets(rect);
    Rect box = position.normalised(), area = rect.normalised();
    // The box's two corners are passed to the server's ellipse test with a count of 2.
    server::Point corners[2] = {{box.left, box.top}, {box.right, box.bottom}};
    int32_t x0 = std::max(box.left, area.left), x1 = std::min(box.right, area.right);
    int32_t y0 = std::max(box.top, area.top), y1 = std::min(box.bottom, area.bottom);
    if (x0 >= x1 || y0 >= y1) return false;
    // Each row of the ellipse is one run of pixels around the centre column: the pixel of the area
    // nearest that column is inside when any of the row is.
    int64_t centre = (int64_t{box.left} + box.right - 1) / 2;
    // The centre column is clamped into the overlap: a box from 0 to 10 has centre (0+10-1)/2 = 4,
    // and an area from x 6 to 9 gives nearest 6.
    int64_t nearest = std::clamp<int64_t>(centre, x0, x1 - 1);
    // Each overlap row tries the nearest column and one pixel on either side of it, clamped into
    // the overlap, in case the rounded centre falls one pixel off the run.
    for (int32_t y = y0; y < y1; ++y)
        for (int64_t x :
             {nearest, std::min<int64_t>(nearest + 1, x1 - 1), std::max<int64_t>(nearest - 1, x0)})
            if (server::point_in_ellipse({static_cast<int32_t>(x), y}, corners, 2)) return true;
    return false;
}

// ---- CDrawPoly

Point CDrawPoly::handle(int n) const {
    // An out-of-range n gives the top-left of the bounds, as the base class does for unknown
    // handles.
    if (n < 1 || n > handle_count()) return {position.left, position.top};
    return vertices[static_cast<size_t>(n - 1)];
}

Cursor CDrawPoly::handle_cursor(int n) const {
    return n >= 1 && n <= handle_count() ? Cursor::vertex : Cursor::arrow;
}

// Vertices are written in stored order: url "/p" with (0,0),(5,0),(5,5) gives "Polygon /p 0,0 5,0
// 5,5".
std::string CDrawPoly::registry_text() const {
    std::string text = "Polygon " + url;
    for (Point p : vertices)
        append_point(text, p);
    return text;
}

void CDrawPoly::move_to(const Rect& rect) {
    // Every vertex shifts by the move of the top-left corner, computed in 64 bits and clamped. If
    // the left edge goes from 10 to 15, each x gains 5.
    int64_t dx = int64_t{rect.left} - position.left, dy = int64_t{rect.top} - position.top;
    for (Point& p : vertices)
        p = {clamp_coord(p.x + dx), clamp_coord(p.y + dy)};
    // The rectangle is stored as given rather than recomputed from the vertices.
    position = rect;
}

void CDrawPoly::move_handle_to(int n, Point p) {
    if (n < 1 || n > handle_count()) return;
    // A dragged vertex can move the bounds either way, so they are rebuilt from all vertices.
    vertices[static_cast<size_t>(n - 1)] = p;
    recalc_bounds();
}

void CDrawPoly::add_vertex(Point p) {
    // The vertex array grows by ten points at a time.
    if (vertices.size() == vertices.capacity()) vertices.reserve(vertices.size() + 10);
    vertices.push_back(p);
    recalc_bounds();
}

void CDrawPoly::drop_last_vertex() {
    // With no vertices there is nothing to drop, and the bounds stay as they were.
    if (vertices.empty()) return;
    vertices.pop_back();
    recalc_bounds();
}

void CDrawPoly::recalc_bounds() {
    // An empty polygon keeps its previous position. The vertices (5,9),(2,3),(7,1) give {2,1,7,9}.
    if (vertices.empty()) return;
    Rect r{vertices[0].x, vertices[0].y, vertices[0].x, vertices[0].y};
    for (Point p : vertices) {
        r.left = std::min(r.left, p.x), r.right = std::max(r.right, p.x);
        r.top = std::min(r.top, p.y), r.bottom = std::max(r.bottom, p.y);
    }
    position = r;
}

bool CDrawPoly::intersects(const Rect& rect) const {
    // Fewer than three vertices enclose no pixel, and bounds that do not meet the area rule out a
    // hit at once.
    if (vertices.size() < 3 || !position.meets(rect)) return false;
    // The points are converted once, so every exact test below reuses them.
    std::vector<server::Point> points;
    points.reserve(vertices.size());
    for (Point p : vertices)
        points.push_back(to_server(p));
    auto inside = [&](int64_t x, int32_t y) {
        return server::point_in_polygon({static_cast<int32_t>(x), y}, points.data(), points.size());
    };
    Rect box = position.normalised(), area = rect.normalised();
    int32_t x0 = std::max(box.left, area.left), x1 = std::min(box.right, area.right);
    int32_t y0 = std::max(box.top, area.top), y1 = std::min(box.bottom, area.bottom);
    if (x0 >= x1 || y0 >= y1) return false;
    // A single-pixel overlap needs only one exact test.
    if (x1 - x0 == 1 && y1 - y0 == 1) return inside(x0, y0);

    // Row by row: the edges cross the row's centre line at known x; between every other pair of
    // crossings lies a run of inside pixels. Each candidate is confirmed by the exact test.
    std::vector<double> crossings;
    for (int32_t y = y0; y < y1; ++y) {
        // Crossings are measured on the line through the centres of the row's pixels.
        double cy = y + 0.5;
        crossings.clear();
        // j trails i, so the edges visited are (last, first), then (0,1), (1,2) and so on.
        for (size_t i = 0, j = vertices.size() - 1; i < vertices.size(); j = i++) {
            double ya = vertices[i].y, yb = vertices[j].y;
            // Edges wholly above or below the line are skipped. This includes horizontal edges, so
            // yb - ya below is never zero.
            if ((ya > cy) == (yb > cy)) continue;
            double xa = vertices[i].x, xb = vertices[j].x;
            // The crossing's x comes from linear interpolation along the edge.
            crossings.push_back(xa + (cy - ya) * (xb - xa) / (yb - ya));
        }
        // After sorting, crossings 0–1, 2–3 and so on bound the inside runs under even-odd
        // filling.
        std::sort(crossings.begin(), crossings.end());
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // Pixels whose centre lies between the two crossings.
            double from = std::max<double>(std::ceil(crossings[k] - 0.5), x0);
            double to = std::min<double>(std::floor(crossings[k + 1] - 0.5), x1 - 1);
            // The pixels one either side of the run's start are also tried, within the overlap,
            // allowing a pixel's difference in how the exact test treats edge pixels.
            for (double x = from - 1; x <= from + 1; ++x)
                if (x >= x0 && x < x1 && x <= to + 1 && inside(static_cast<int64_t>(x), y)) return true;
        }
    }
    return false;
}

// ---- stored text

std::unique_ptr<CDrawObj> hotspot_from_text(std::string_view text) {
    size_t i = 0;
    // Skips leading separators and takes the text up to the next one. Commas count as separators
    // only when asked, so the shape and URL words may contain commas; at the end of the text the
    // word is empty.
    auto word = [&](bool commas) {
        while (i < text.size() && (is_space(text[i]) || (commas && text[i] == ',')))
            ++i;
        size_t start = i;
        while (i < text.size() && !is_space(text[i]) && !(commas && text[i] == ','))
            ++i;
        return text.substr(start, i - start);
    };
    std::string_view shape_word = word(false);
    std::string url(word(false));
    std::vector<int32_t> numbers;
    // Reading stops at the first empty word, which is the end of the text. Words that parse_number
    // does not accept are skipped, and accepted values are clamped.
    for (std::string_view w = word(true); !w.empty(); w = word(true)) {
        int32_t value = 0;
        if (server::parse_number(w, value) > 0) numbers.push_back(clamp_coord(value));
    }

    std::unique_ptr<CDrawObj> hotspot;
    if (shape_word == "Polygon") {
        auto poly = std::make_unique<CDrawPoly>(Rect{});
        // Numbers are taken in pairs, so an odd last number is dropped.
        for (size_t k = 0; k + 1 < numbers.size(); k += 2)
            poly->vertices.push_back({numbers[k], numbers[k + 1]});
        // With no vertices, the position stays the empty Rect it was built with.
        poly->recalc_bounds();
        hotspot = std::move(poly);
    } else {
        // Padding with zeros gives texts with fewer than four numbers a rectangle; numbers past
        // the fourth are ignored.
        numbers.resize(std::max<size_t>(numbers.size(), 4), 0);
        Rect r{numbers[0], numbers[1], numbers[2], numbers[3]};
        hotspot = std::make_unique<CDrawRect>(r, shape_word == "Ellipse" ? 1 : 0);
    }
    hotspot->url = std::move(url);
    // The stored text holds no marks or description, so the look is rebuilt from the URL.
    hotspot->set_marks_from_url();
    return hotspot;
}

// ---- clipboard form: "WIME", a count, then per hotspot its kind, position, marks, texts and shape.

namespace {

// Prefix checked byte for byte at the start of the clipboard data.
constexpr std::string_view CLIP_MAGIC = "WIME\x01";
// Upper bounds on what a read accepts, checked before anything is allocated for it.
constexpr uint32_t MAX_CLIP_HOTSPOTS = 100000;
constexpr uint32_t MAX_CLIP_TEXT = 1 << 20;
constexpr uint32_t MAX_CLIP_VERTICES = 100000;

// Little-endian order: 0x01020304 is written as the bytes 04 03 02 01.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// A length word followed by the raw bytes, with no terminator.
void put_text(std::string& out, const std::string& s) {
    put32(out, static_cast<uint32_t>(s.size()));
    out += s;
}

// Consumes data from the front. ok, once cleared, is never set back, so callers check it once
// after a group of reads.
struct Reader {
    std::string_view data;
    bool ok = true;
    uint32_t u32() {
        if (data.size() < 4) return ok = false, 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t{static_cast<unsigned char>(data[static_cast<size_t>(i)])} << (8 * i);
        data.remove_prefix(4);
        return v;
    }
    // The word is read back as signed and clamped, mirroring the unsigned casts of the writer.
    int32_t coord() { return clamp_coord(static_cast<int32_t>(u32())); }
    std::string text() {
        uint32_t n = u32();
        // The length must fit both the limit and the bytes that remain before anything is copied.
        if (!ok || n > MAX_CLIP_TEXT || n > data.size()) return ok = false, std::string();
        std::string s(data.substr(0, n));
        data.remove_prefix(n);
        return s;
    }
};

} // namespace

// Per hotspot, the order is: kind, left, top, right, bottom, draw mode, pen, brush, url,
// description, and for polygons a vertex count with x,y pairs. deserialize_hotspots reads fields
// in the same order.
std::string serialize_hotspots(const std::vector<const CDrawObj*>& hotspots) {
    std::string out(CLIP_MAGIC);
    put32(out, static_cast<uint32_t>(hotspots.size()));
    for (const CDrawObj* h : hotspots) {
        put32(out, static_cast<uint32_t>(h->kind()));
        for (int32_t v : {h->position.left, h->position.top, h->position.right, h->position.bottom})
            put32(out, static_cast<uint32_t>(v));
        put32(out, static_cast<uint32_t>(h->draw_mode));
        put32(out, h->pen_on ? 1 : 0);
        put32(out, h->brush_on ? 1 : 0);
        put_text(out, h->url);
        put_text(out, h->description);
        if (h->kind() == ShapeKind::polygon) {
            const auto& v = static_cast<const CDrawPoly*>(h)->vertices;
            put32(out, static_cast<uint32_t>(v.size()));
            for (Point p : v)
                put32(out, static_cast<uint32_t>(p.x)), put32(out, static_cast<uint32_t>(p.y));
        }
    }
    return out;
}

std::optional<std::vector<std::unique_ptr<CDrawObj>>> deserialize_hotspots(std::string_view data) {
    // Any failure below returns nullopt, so the caller never receives part of a list.
    if (data.substr(0, CLIP_MAGIC.size()) != CLIP_MAGIC) return std::nullopt;
    Reader in{data.substr(CLIP_MAGIC.size())};
    uint32_t count = in.u32();
    if (!in.ok || count > MAX_CLIP_HOTSPOTS) return std::nullopt;
    std::vector<std::unique_ptr<CDrawObj>> hotspots;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t kind = in.u32();
        Rect r;
        r.left = in.coord(), r.top = in.coord(), r.right = in.coord(), r.bottom = in.coord();
        uint32_t mode = in.u32(), pen = in.u32(), brush = in.u32();
        std::string url = in.text(), description = in.text();
        // Fields are checked after all of them are read: the kind must be 0..2, the mode one of
        // the two raster ops, and the flags 0 or 1.
        if (!in.ok || kind > 2 || (mode != R2_NOT && mode != R2_COPYPEN) || pen > 1 || brush > 1)
            return std::nullopt;
        std::unique_ptr<CDrawObj> h;
        if (kind == static_cast<uint32_t>(ShapeKind::polygon)) {
            auto poly = std::make_unique<CDrawPoly>(r);
            uint32_t n = in.u32();
            // Each vertex takes 8 bytes, so a count claiming more than the remaining data holds is
            // rejected before the loop.
            if (!in.ok || n > MAX_CLIP_VERTICES || n > in.data.size() / 8) return std::nullopt;
            for (uint32_t v = 0; v < n; ++v) {
                int32_t x = in.coord(), y = in.coord();
                poly->vertices.push_back({x, y});
            }
            // With vertices present, their bounds replace the stored position.
            poly->recalc_bounds();
            h = std::move(poly);
        } else {
            // Kinds 0 and 1 become the rectangle and ellipse shape numbers.
            h = std::make_unique<CDrawRect>(r, static_cast<uint16_t>(kind));
        }
        h->draw_mode = static_cast<int>(mode);
        h->pen_on = pen == 1;
        h->brush_on = brush == 1;
        h->url = std::move(url);
        h->description = std::move(description);
        hotspots.push_back(std::move(h));
    }
    // Bytes left after the last hotspot make the whole block invalid.
    if (!in.ok || !in.data.empty()) return std::nullopt;
    return hotspots;
}

} // namespace spotdraw
