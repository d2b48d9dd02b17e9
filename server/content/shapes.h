// shapes.h -- image map arithmetic: C-literal numbers, click coordinates, shape texts and hit tests.
//
// Plain functions over plain data, with no server state, so that unit tests and fuzz targets drive
// them directly. Coordinates are 32-bit, as the map editor writes them; the hit tests compute in wider
// integers so that no input overflows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel::imagemap {

struct Point {
    int32_t x;
    int32_t y;
};

// Reads a C integer literal with automatic base at `text`: optional white space and sign, then
// "0x"/"0X" and hex digits, "0" and octal digits, or decimal digits. Values beyond 32 bits are clamped.
// Returns the number of characters consumed (0 when there are no digits: a missing number).
size_t parse_number(std::string_view text, int32_t& value);

enum class ClickError {
    none,
    malformed, // no coordinates, or a missing number
};

// Reads the click of a query ("10,20", or "x=10&y=20") or a form body ("x=10&y=20"; the caller has
// checked its first two characters).
ClickError parse_click(std::string_view text, Point& click);

enum class ShapeKind { rectangle, circle, ellipse, polygon, unknown };

constexpr size_t MAX_SHAPE_POINTS = 111;
constexpr size_t MAX_SHAPE_TEXT = 2047;

struct Shape {
    ShapeKind kind = ShapeKind::unknown;
    std::string_view url; // points into the shape's text
    size_t point_count = 0;
    bool too_many_points = false; // more than MAX_SHAPE_POINTS: the shape contains nothing
    Point points[MAX_SHAPE_POINTS];
};

enum class ShapeError {
    none,
    missing_y, // a point whose y is missing
};

// Splits "Keyword URL x,y x,y ..." into its parts. The keyword compares without regard to case.
ShapeError parse_shape(std::string_view text, Shape& shape);

// Hit tests. Each takes the shape's points in map order and answers false when there are too few.
bool point_in_rectangle(Point click, const Point* points, size_t count);
bool point_in_circle(Point click, const Point* points, size_t count);
bool point_in_ellipse(Point click, const Point* points, size_t count);
bool point_in_polygon(Point click, const Point* points, size_t count);

// The hit test of the shape's kind; an unknown keyword or an overfull shape contains nothing.
bool shape_contains(const Shape& shape, Point click);

} // namespace kestrel::imagemap
