// shapes_fuzz.cpp -- libFuzzer target: image map shape texts and click coordinates, with every hit
// test run on what was parsed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "content/shapes.h"

using namespace kestrel::imagemap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // "click NUL shape"; without a NUL the whole input is both.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string_view click_text = input.substr(0, split);
    std::string_view shape_text = split == std::string_view::npos ? input : input.substr(split + 1);
    if (shape_text.size() > MAX_SHAPE_TEXT) shape_text = shape_text.substr(0, MAX_SHAPE_TEXT);

    Point click{0, 0};
    parse_click(click_text, click);
    int32_t number = 0;
    parse_number(click_text, number);

    Shape shape;
    if (parse_shape(shape_text, shape) != ShapeError::none) return 0;
    volatile bool hit = shape_contains(shape, click);
    size_t count = shape.too_many_points ? 0 : shape.point_count;
    hit = point_in_rectangle(click, shape.points, count);
    hit = point_in_circle(click, shape.points, count);
    hit = point_in_ellipse(click, shape.points, count);
    hit = point_in_polygon(click, shape.points, count);
    (void)hit;
    return 0;
}
