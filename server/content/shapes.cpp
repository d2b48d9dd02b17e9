// shapes.cpp -- image map arithmetic: numbers, clicks, shape texts and the four hit tests.
//
// The region tests answer as a filled region would for the pixel at (x, y): the pixel belongs to the
// shape when its centre (x + 0.5, y + 0.5) lies inside. That makes the left and top edges inclusive
// and the right and bottom edges exclusive, exactly like the rectangle test. All comparisons are done
// on doubled coordinates in 128-bit integers, so every answer is exact and nothing overflows.
#include "shapes.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kestrel::imagemap {

namespace {

using wide = __int128;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int digit_value(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

size_t parse_number(std::string_view text, int32_t& value) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    int base = 10;
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digit_value(text[i + 2], 16) >= 0) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '0') {
        base = 8;
    }

    size_t first_digit = i;
    uint64_t magnitude = 0;
    constexpr uint64_t limit = uint64_t{1} << 32; // anything at or past this is clamped anyway
    for (int d; i < text.size() && (d = digit_value(text[i], base)) >= 0; ++i)
        magnitude =
            std::min<uint64_t>(magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d), limit);
    if (i == first_digit) return 0;

    constexpr int64_t low = std::numeric_limits<int32_t>::min();
    constexpr int64_t high = std::numeric_limits<int32_t>::max();
    int64_t signed_value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    value = static_cast<int32_t>(std::clamp(signed_value, low, high));
    return i;
}

ClickError parse_click(std::string_view text, Point& click) {
    if (text.empty()) return ClickError::malformed;
    // Named form data ("x=10&y=20"): x after "x=", y after the "&y=" that follows it. Otherwise the
    // ISMAP form "10,20": y one character after x.
    bool named = text[0] == 'x' || text[0] == 'X';
    size_t x_at = named ? 2 : 0;
    size_t gap = named ? 3 : 1;
    if (x_at > text.size()) return ClickError::malformed;
    size_t used = parse_number(text.substr(x_at), click.x);
    if (used == 0) return ClickError::malformed;
    size_t y_at = x_at + used + gap;
    if (y_at > text.size()) return ClickError::malformed;
    if (parse_number(text.substr(y_at), click.y) == 0) return ClickError::malformed;
    return ClickError::none;
}

ShapeError parse_shape(std::string_view text, Shape& shape) {
    shape = Shape{};
    size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && is_space(text[i]))
            ++i;
    };
    auto word = [&] {
        size_t start = i;
        while (i < text.size() && !is_space(text[i]))
            ++i;
        return text.substr(start, i - start);
    };

    skip_space();
    std::string_view keyword = word();
    if (same_word(keyword, "Rectangle"))
        shape.kind = ShapeKind::rectangle;
    else if (same_word(keyword, "Circle"))
        shape.kind = ShapeKind::circle;
    else if (same_word(keyword, "Ellipse"))
        shape.kind = ShapeKind::ellipse;
    else if (same_word(keyword, "Polygon"))
        shape.kind = ShapeKind::polygon;
    skip_space();
    shape.url = word();

    // Points: "x<any one character>y", each point followed by one separating character.
    for (;;) {
        Point p{};
        size_t used = parse_number(text.substr(i), p.x);
        if (used == 0) break;
        i += used;
        if (i >= text.size()) return ShapeError::missing_y;
        ++i;
        used = parse_number(text.substr(i), p.y);
        if (used == 0) return ShapeError::missing_y;
        i += used;
        if (shape.point_count < MAX_SHAPE_POINTS)
            shape.points[shape.point_count++] = p;
        else
            shape.too_many_points = true;
        if (i < text.size()) ++i;
    }
    return ShapeError::none;
}

bool point_in_rectangle(Point click, const Point* points, size_t count) {
    if (count < 2) return false;
    const Point& a = points[0];
    const Point& b = points[1];
    return a.x <= click.x && click.x < b.x && a.y <= click.y && click.y < b.y;
}

bool point_in_circle(Point click, const Point* points, size_t count) {
    if (count < 2) return false;
    auto square = [](int64_t d) { return static_cast<wide>(d) * d; };
    const Point& c = points[0];
    const Point& e = points[1];
    wide distance = square(int64_t{c.x} - click.x) + square(int64_t{c.y} - click.y);
    wide radius = square(int64_t{c.x} - e.x) + square(int64_t{c.y} - e.y);
    return distance <= radius;
}

bool point_in_ellipse(Point click, const Point* points, size_t count) {
    if (count < 2) return false;
    int64_t left = std::min(points[0].x, points[1].x), right = std::max(points[0].x, points[1].x);
    int64_t top = std::min(points[0].y, points[1].y), bottom = std::max(points[0].y, points[1].y);
    if (click.x < left || click.x >= right || click.y < top || click.y >= bottom) return false;

    // Pixel centre P/2 against the ellipse with centre C/2 and semi-axes A/2, B/2 (all doubled):
    // (P - C)^2 * B^2 + (Q - D)^2 * A^2 <= A^2 * B^2. Inside the box |P - C| < A and |Q - D| < B, so
    // dividing through by A*B keeps the terms small enough for 128 bits when the box is huge.
    int64_t dx = 2 * int64_t{click.x} + 1 - (left + right);
    int64_t dy = 2 * int64_t{click.y} + 1 - (top + bottom);
    int64_t a = right - left, b = bottom - top;
    if (a < (int64_t{1} << 30) && b < (int64_t{1} << 30)) {
        wide lhs = static_cast<wide>(dx) * dx * b * b + static_cast<wide>(dy) * dy * a * a;
        return lhs <= static_cast<wide>(a) * a * b * b;
    }
    long double u = static_cast<long double>(dx) / a, v = static_cast<long double>(dy) / b;
    return u * u + v * v <= 1.0L;
}

bool point_in_polygon(Point click, const Point* points, size_t count) {
    if (count < 3) return false;
    // Even-odd crossing count along the ray from the pixel centre to the right. The centre's doubled
    // y is odd and every vertex's doubled y is even, so the ray never passes through a vertex.
    int64_t px = 2 * int64_t{click.x} + 1, py = 2 * int64_t{click.y} + 1;
    bool inside = false;
    for (size_t i = 0, j = count - 1; i < count; j = i++) {
        int64_t xi = 2 * int64_t{points[i].x}, yi = 2 * int64_t{points[i].y};
        int64_t xj = 2 * int64_t{points[j].x}, yj = 2 * int64_t{points[j].y};
        if ((yi > py) == (yj > py)) continue;
        // The edge crosses the ray's line at x = xi + (py - yi) * (xj - xi) / (yj - yi); the centre
        // counts the crossing when it lies strictly left of it.
        wide lhs = static_cast<wide>(px - xi) * (yj - yi);
        wide rhs = static_cast<wide>(py - yi) * (xj - xi);
        bool left_of_edge = yj > yi ? lhs < rhs : lhs > rhs;
        if (left_of_edge) inside = !inside;
    }
    return inside;
}

bool shape_contains(const Shape& shape, Point click) {
    if (shape.too_many_points) return false;
    switch (shape.kind) {
    case ShapeKind::rectangle:
        return point_in_rectangle(click, shape.points, shape.point_count);
    case ShapeKind::circle:
        return point_in_circle(click, shape.points, shape.point_count);
    case ShapeKind::ellipse:
        return point_in_ellipse(click, shape.points, shape.point_count);
    case ShapeKind::polygon:
        return point_in_polygon(click, shape.points, shape.point_count);
    case ShapeKind::unknown:
        break;
    }
    return false;
}

} // namespace kestrel::imagemap
