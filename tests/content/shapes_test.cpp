// shapes_test.cpp -- image map arithmetic: number literals, clicks, shape texts and the hit tests,
// with the points on every edge of each shape.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "content/shapes.h"

namespace {

using namespace kestrel::imagemap;

// parse_number returns how many characters it consumed, counting leading white space and a sign. A
// leading 0 means octal and 0x or 0X means hex. "08" stops after "0" because 8 is no octal digit,
// and "0xg" also consumes only the "0". Values out of range still consume every digit but are
// clamped to INT32_MIN or INT32_MAX.
TEST(ImagemapNumbers, ReadsCLiteralsWithAutomaticBase) {
    struct Case {
        const char* text;
        size_t used;
        int32_t value;
    } cases[] = {
        {"10", 2, 10},
        {"010", 3, 8},
        {"0x10", 4, 16},
        {"0X1f", 4, 31},
        {"  -7", 4, -7},
        {"+5,", 2, 5},
        {"0", 1, 0},
        {"08", 1, 0},
        {"0xg", 1, 0},
        {"99999999999", 11, INT32_MAX},
        {"-99999999999", 12, INT32_MIN},
        {"-2147483648", 11, INT32_MIN},
    };
    for (const Case& c : cases) {
        // The preset value makes each case prove that the parsed value was written, including 0.
        int32_t value = 12345;
        EXPECT_EQ(parse_number(c.text, value), c.used) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Each of these texts has no digit where one must stand, so nothing is consumed. In "+ 5" a
    // space separates the sign from the digit.
    for (const char* missing : {"", " ", "-", "x", "+ 5", ",3"}) {
        int32_t value = 0;
        EXPECT_EQ(parse_number(missing, value), 0u) << '"' << missing << '"';
    }
}

// A click is "x,y", where ";" also works between the numbers, or the named form "x=..&y=..", whose
// names ignore case. The numbers follow parse_number's rules, so "010" gives 8. Any missing or
// non-numeric part fails the click.
TEST(ImagemapClicks, CommaNamedAndMalformedForms) {
    struct Case {
        const char* text;
        bool ok;
        int32_t x, y;
    } cases[] = {
        {"10,20", true, 10, 20}, {"010,020", true, 8, 16}, {"0x10,0x20", true, 16, 32},
        {"x=5&y=7", true, 5, 7}, {"X=5&Y=7", true, 5, 7},  {"-3,-4", true, -3, -4},
        {"10;20", true, 10, 20}, {"", false, 0, 0},        {"10", false, 0, 0},
        {"10,", false, 0, 0},    {",20", false, 0, 0},     {"a,b", false, 0, 0},
        {"x=5", false, 0, 0},    {"x=5&y", false, 0, 0},   {"x=5&y=", false, 0, 0},
        {"x", false, 0, 0},      {"x=&y=7", false, 0, 0},
    };
    for (const Case& c : cases) {
        // The click starts at -1,-1, and its values are checked only when parsing succeeds.
        Point click{-1, -1};
        ClickError error = parse_click(c.text, click);
        EXPECT_EQ(error == ClickError::none, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(click.x, c.x) << c.text;
            EXPECT_EQ(click.y, c.y) << c.text;
        }
    }
}

// The keyword ignores case and is followed by the URL, then the points, separated by spaces or
// tabs; trailing white space is fine. Points use parse_number, so "010,0x10" gives 8,16, and ";"
// also separates x from y.
TEST(ImagemapShapes, SplitsKeywordUrlAndPoints) {
    Shape shape;
    ASSERT_EQ(parse_shape("Rectangle /a.html 0,0 10,30", shape), ShapeError::none);
    EXPECT_EQ(shape.kind, ShapeKind::rectangle);
    EXPECT_EQ(shape.url, "/a.html");
    ASSERT_EQ(shape.point_count, 2u);
    EXPECT_EQ(shape.points[1].x, 10);
    EXPECT_EQ(shape.points[1].y, 30);

    ASSERT_EQ(parse_shape("polygon\thttp://x/y?q=1  1,2 3,4 5,6 ", shape), ShapeError::none);
    EXPECT_EQ(shape.kind, ShapeKind::polygon);
    EXPECT_EQ(shape.url, "http://x/y?q=1");
    EXPECT_EQ(shape.point_count, 3u);

    ASSERT_EQ(parse_shape("CIRCLE /c 010,0x10 1;2", shape), ShapeError::none);
    EXPECT_EQ(shape.kind, ShapeKind::circle);
    EXPECT_EQ(shape.points[0].x, 8);
    EXPECT_EQ(shape.points[0].y, 16);
    EXPECT_EQ(shape.points[1].y, 2);

    // An unknown keyword is still read without error, but its kind is unknown and it contains no
    // click.
    ASSERT_EQ(parse_shape("Triangle /t 0,0 5,5 9,0", shape), ShapeError::none);
    EXPECT_EQ(shape.kind, ShapeKind::unknown);
    EXPECT_FALSE(shape_contains(shape, {4, 1}));

    // An empty line parses as a shape with no points.
    ASSERT_EQ(parse_shape("", shape), ShapeError::none);
    EXPECT_EQ(shape.point_count, 0u);

    // Each text has an x with no valid y after it, so parsing fails with missing_y.
    for (const char* missing_y : {"Rectangle /a 0,0 10", "Rectangle /a 0,0 10,", "Circle /c 5,5 7,x"})
        EXPECT_EQ(parse_shape(missing_y, shape), ShapeError::missing_y) << missing_y;
}

// A shape may hold exactly MAX_SHAPE_POINTS points. One more point still parses but sets
// too_many_points, and the shape then contains nothing.
TEST(ImagemapShapes, MorePointsThanAMapLineHoldsContainNothing) {
    std::string text = "Polygon /p 0,0 100,0 100,100 0,100";
    Shape shape;
    ASSERT_EQ(parse_shape(text, shape), ShapeError::none);
    EXPECT_TRUE(shape_contains(shape, {50, 50}));
    // The square already has four points, so this loop repeats its last vertex up to the limit.
    // The repeats leave the region unchanged.
    for (size_t i = 4; i < MAX_SHAPE_POINTS; ++i)
        text += " 0,100";
    ASSERT_EQ(parse_shape(text, shape), ShapeError::none);
    EXPECT_EQ(shape.point_count, MAX_SHAPE_POINTS);
    EXPECT_TRUE(shape_contains(shape, {50, 50}));
    text += " 0,100";
    ASSERT_EQ(parse_shape(text, shape), ShapeError::none);
    EXPECT_TRUE(shape.too_many_points);
    EXPECT_FALSE(shape_contains(shape, {50, 50}));
}

struct Hit {
    int32_t x, y;
    bool inside;
};

// The ASSERT only ends this helper, so a parse failure skips the hits but lets the calling test go
// on.
void expect_hits(const char* shape_text, const std::vector<Hit>& hits) {
    Shape shape;
    ASSERT_EQ(parse_shape(shape_text, shape), ShapeError::none) << shape_text;
    for (const Hit& h : hits)
        EXPECT_EQ(shape_contains(shape, {h.x, h.y}), h.inside) << shape_text << " at " << h.x << ',' << h.y;
}

// The rectangle is half-open: x1 ≤ x < x2 and y1 ≤ y < y2. Corners 0,0 and 10,30 therefore cover x
// 0..9 and y 0..29.
TEST(ImagemapHitTests, RectangleExcludesRightAndBottomEdges) {
    expect_hits("Rectangle /r 0,0 10,30", {{0, 0, true},
                                           {9, 29, true},
                                           {10, 20, false},
                                           {5, 30, false},
                                           {-1, 5, false},
                                           {5, -1, false},
                                           {0, 29, true},
                                           {9, 0, true}});
    // A second corner that is not below and right of the first contains nothing.
    expect_hits("Rectangle /r 10,30 0,0", {{5, 5, false}, {10, 30, false}, {0, 0, false}});
    // A zero-width rectangle or one with a single point contains nothing.
    expect_hits("Rectangle /r 5,5 5,9", {{5, 5, false}, {5, 7, false}});
    expect_hits("Rectangle /r 0,0", {{0, 0, false}});
}

// The first point is the centre and the second lies on the edge, so here the squared radius is 10²
// = 100. Click 56,58 is 6² + 8² = 100 away and is inside, while 57,58 gives 49 + 64 = 113 and is
// outside.
TEST(ImagemapHitTests, CircleIncludesItsEdge) {
    expect_hits("Circle /c 50,50 60,50", {{56, 58, true}, // distance 10
                                          {57, 58, false},
                                          {60, 50, true},
                                          {40, 50, true},
                                          {50, 60, true},
                                          {50, 61, false},
                                          {50, 50, true}});
    // A radius of zero still contains its centre.
    expect_hits("Circle /c 5,5 5,5", {{5, 5, true}, {5, 6, false}});
    // The differences here reach 2³² − 1 per axis, and their squared sum is about 3.7 × 10¹⁹,
    // beyond any 64-bit integer. The edge point is still found inside.
    expect_hits("Circle /c 2147483647,2147483647 -2147483648,-2147483648",
                {{0, 0, true}, {-2147483648, -2147483648, true}});
}

TEST(ImagemapHitTests, EllipseByRegionWithExclusiveRightAndBottom) {
    // Box 0,0 - 10,6: the pixels x 0..9 and y 0..5 at most.
    expect_hits("Ellipse /e 0,0 10,6", {{5, 3, true},
                                        {0, 3, true},
                                        {9, 3, true},
                                        {10, 3, false},
                                        {5, 0, true},
                                        {5, 5, true},
                                        {5, 6, false},
                                        {0, 0, false},
                                        {9, 5, false},
                                        {-1, 3, false},
                                        {1, 1, true},
                                        {8, 4, true}});
    // Corners given in either order describe the same box.
    expect_hits("Ellipse /e 10,6 0,0", {{5, 3, true}, {10, 3, false}});
    // A box of zero width contains nothing.
    expect_hits("Ellipse /e 0,0 0,6", {{0, 3, false}});
    // The exclusive right edge holds even at the top of the range: x 2147483646 is inside, but
    // 2147483647 is outside.
    expect_hits(
        "Ellipse /e -2147483648,-2147483648 2147483647,2147483647",
        {{0, 0, true}, {2147483646, 0, true}, {2147483647, 0, false}, {2147483646, 2147483646, false}});
}

// Pixels are tested at their centres. In the triangle, pixel x,y lies on the hypotenuse when x +
// 0.5 + y + 0.5 = 10. So 8,0 sums to 9 and is in, while 9,0 and 4,5 sum to 10 and are out.
TEST(ImagemapHitTests, PolygonByEvenOddRegion) {
    // A square as a polygon behaves like the rectangle: left and top in, right and bottom out.
    expect_hits("Polygon /p 0,0 10,0 10,30 0,30",
                {{0, 0, true}, {9, 29, true}, {10, 20, false}, {5, 30, false}, {-1, 5, false}});
    // A right triangle: pixels whose centres lie on or right of the hypotenuse are out.
    expect_hits("Polygon /p 0,0 10,0 0,10", {{0, 0, true},
                                             {8, 0, true},
                                             {9, 0, false},
                                             {4, 4, true},
                                             {5, 5, false},
                                             {4, 5, false},
                                             {0, 8, true},
                                             {0, 9, false}});
    // A self-crossing star: its centre is covered twice, so even-odd leaves it out.
    expect_hits("Polygon /p 50,0 79,90 2,35 98,35 21,90",
                {{50, 10, true}, {50, 50, false}, {20, 36, true}, {0, 0, false}});
    // Fewer than three vertices contain nothing.
    expect_hits("Polygon /p 0,0 10,10", {{0, 0, false}, {5, 5, false}});
    // Coordinates at the ends of the range do not overflow.
    expect_hits("Polygon /p -2147483648,-2147483648 2147483647,-2147483648 2147483647,2147483647 "
                "-2147483648,2147483647",
                {{0, 0, true}, {2147483646, 2147483646, true}, {2147483647, 0, false}});
}

} // namespace

namespace {

// Properties over many generated shapes and clicks (fixed seed, so every run checks the same cases).
TEST(ImagemapHitTests, RegionsAgreeWithEachOtherOnGeneratedCases) {
    // coordinate(r) returns a value from -r to r inclusive.
    std::mt19937 random(20261212);
    auto coordinate = [&](int range) { return static_cast<int32_t>(random() % (2 * range + 1)) - range; };
    for (int i = 0; i < 20000; ++i) {
        int32_t x1 = coordinate(50), y1 = coordinate(50);
        // The remainder keeps its sign, so the step is 1 + (-39..39) and may be zero or negative.
        // The next two lines raise any such x2 or y2 to x1 + 1 or y1 + 1, which keeps boxes 1 to
        // 40 pixels wide.
        int32_t x2 = x1 + 1 + coordinate(40) % 40, y2 = y1 + 1 + coordinate(40) % 40;
        if (x2 <= x1) x2 = x1 + 1;
        if (y2 <= y1) y2 = y1 + 1;
        // Clicks range over -100..100, wider than any box, so both outcomes occur.
        Point click{coordinate(100), coordinate(100)};
        const Point box[2] = {{x1, y1}, {x2, y2}};
        // The square and reversed arrays trace the same box's corners in opposite directions.
        const Point square[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
        const Point reversed[4] = {{x1, y2}, {x2, y2}, {x2, y1}, {x1, y1}};
        bool in_rectangle = point_in_rectangle(click, box, 2);
        // A rectangle drawn as a polygon, in either direction, covers the same pixels.
        ASSERT_EQ(point_in_polygon(click, square, 4), in_rectangle)
            << x1 << ',' << y1 << ' ' << x2 << ',' << y2;
        ASSERT_EQ(point_in_polygon(click, reversed, 4), in_rectangle);
        // The ellipse lies inside its box and is symmetric within it.
        bool in_ellipse = point_in_ellipse(click, box, 2);
        if (in_ellipse) {
            ASSERT_TRUE(in_rectangle);
        }
        // This maps pixel x1 to x2 − 1 and back. With x1 = 0 and x2 = 10, pixel 3 maps to 6.
        Point mirrored{x1 + x2 - 1 - click.x, y1 + y2 - 1 - click.y};
        ASSERT_EQ(point_in_ellipse(mirrored, box, 2), in_ellipse);
    }
}

// Arbitrary text never breaks the readers.
TEST(ImagemapShapes, ArbitraryTextIsReadSafely) {
    std::mt19937 random(7);
    // The alphabet mixes digits, signs, separators and the letters of the keywords, so many texts
    // come close to valid lines.
    const std::string alphabet = "0123456789xX+-, \t\r\nRectanglCirPoyEps/#?abc";
    Shape shape;
    for (int i = 0; i < 20000; ++i) {
        std::string text(random() % 64, ' ');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        // Only successfully read shapes are hit-tested. Every one of them must stay within the
        // point limit.
        if (parse_shape(text, shape) == ShapeError::none) {
            ASSERT_LE(shape.point_count, MAX_SHAPE_POINTS);
            shape_contains(shape,
                           {static_cast<int32_t>(random() % 100), static_cast<int32_t>(random() % 100)});
        }
        Point click{};
        // The click result is ignored; reading the same text as a click must simply finish.
        parse_click(text, click);
    }
}

} // namespace
