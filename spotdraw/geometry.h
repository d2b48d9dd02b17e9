// geometry.h -- points and rectangles in image pixels, as the map editor stores them.
//
// A rectangle is (left, top, right, bottom) with the right and bottom edges outside it, as on a
// screen. While a hotspot is being drawn its rectangle may be unnormalised (right left of left);
// normalised() orders the corners. Coordinates are kept within COORD_LIMIT, so that sums and
// differences of two of them never overflow 32 bits.
#pragma once

#include <algorithm>
#include <cstdint>

namespace spotdraw {

constexpr int32_t COORD_LIMIT = 1 << 24;

inline int32_t clamp_coord(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -COORD_LIMIT, COORD_LIMIT));
}

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;

    Rect normalised() const {
        return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    }
    bool is_empty() const { return right <= left || bottom <= top; }
    // Left and top edges inside, right and bottom outside (the rectangle as it is, not normalised).
    bool contains(Point p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
    // Both normalised rectangles share at least one pixel.
    bool meets(const Rect& other) const {
        Rect a = normalised(), b = other.normalised();
        return std::max(a.left, b.left) < std::min(a.right, b.right) &&
               std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
    }
    Rect offset(int32_t dx, int32_t dy) const {
        return {clamp_coord(int64_t{left} + dx), clamp_coord(int64_t{top} + dy),
                clamp_coord(int64_t{right} + dx), clamp_coord(int64_t{bottom} + dy)};
    }
};

// The 1-by-1 rectangle of the pixel at `p`.
inline Rect pixel_rect(Point p) {
    return {p.x, p.y, clamp_coord(int64_t{p.x} + 1), clamp_coord(int64_t{p.y} + 1)};
}

} // namespace spotdraw
