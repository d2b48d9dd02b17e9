// geometry_test.cpp -- hotspot geometry: handles, the true-shape hit tests, and their agreement with
// the server's reading of the texts the editor stores, over many generated shapes and points.
#include <gtest/gtest.h>

#include <random>

#include "content/shapes.h"
#include "drawobj.h"

namespace {

using namespace spotdraw;
namespace server = kestrel::imagemap;

// What kestrel32 answers for a click on a stored hotspot text.
bool server_hits(const std::string& text, Point click) {
    // A text the server's parser rejects counts as a miss, so the editor must then also miss on
    // every pixel for the comparison to hold.
    server::Shape shape;
    if (server::parse_shape(text, shape) != server::ShapeError::none) return false;
    return server::shape_contains(shape, {click.x, click.y});
}

// Corners are drawn independently from -5 to 40, so left may exceed right. Kinds 0 and 1 become a
// CDrawRect of that kind, and kind 2 a polygon of 3 to 9 random vertices.
std::unique_ptr<CDrawObj> random_hotspot(std::mt19937& random) {
    std::uniform_int_distribution<int> coord(-5, 40), kind(0, 2), count(3, 9);
    Rect r{coord(random), coord(random), coord(random), coord(random)}; // often unnormalised
    int k = kind(random);
    if (k < 2) return std::make_unique<CDrawRect>(r, static_cast<uint16_t>(k));
    // The polygon starts from an empty Rect, and each add_vertex widens its position to cover the
    // vertices added so far.
    auto poly = std::make_unique<CDrawPoly>(Rect{});
    for (int i = count(random); i > 0; --i)
        poly->add_vertex({coord(random), coord(random)});
    return poly;
}

// Each of 400 shapes is checked on every pixel from -7 to 42 on both axes. That is a margin past
// the -5..40 coordinate range, so edges and the outside are compared as well as the inside.
TEST(HotspotGeometry, EditorAndServerAgreeOnEveryPixel) {
    std::mt19937 random(20261213);
    for (int round = 0; round < 400; ++round) {
        auto hotspot = random_hotspot(random);
        hotspot->url = "/u.html";
        std::string text = hotspot->registry_text();
        for (int y = -7; y < 43; ++y)
            for (int x = -7; x < 43; ++x) {
                Point p{x, y};
                // The editor's answer is intersects on the one-pixel rectangle that pixel_rect
                // builds for p, set against the server's containment test on the stored text.
                ASSERT_EQ(hotspot->intersects(pixel_rect(p)), server_hits(text, p))
                    << text << " at " << x << "," << y;
            }
        // Read back from its own text, the hotspot still answers alike.
        auto again = hotspot_from_text(text);
        // The text rebuilt from a hotspot parsed back out of its own text must equal the original.
        EXPECT_EQ(again->registry_text(), text);
    }
}

// intersects(area) must be true exactly when some pixel in the normalised area is hit. Pixels run
// from left to right-1 and top to bottom-1, so a zero-width or zero-height area has no pixels and
// must answer false.
TEST(HotspotGeometry, RectangleIntersectionMatchesThePixels) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coord(-5, 40);
    for (int round = 0; round < 300; ++round) {
        auto hotspot = random_hotspot(random);
        Rect area{coord(random), coord(random), coord(random), coord(random)};
        Rect n = area.normalised();
        bool any = false;
        // The search stops at the first hit pixel.
        for (int y = n.top; y < n.bottom && !any; ++y)
            for (int x = n.left; x < n.right && !any; ++x)
                any = hotspot->intersects(pixel_rect({x, y}));
        EXPECT_EQ(hotspot->intersects(area), any) << hotspot->registry_text() << " area " << n.left << ","
                                                  << n.top << " " << n.right << "," << n.bottom;
    }
}

TEST(HotspotGeometry, EllipseIsHitInsideItsCurveOnly) {
    CDrawRect ellipse({0, 0, 40, 20}, 1);
    EXPECT_TRUE(ellipse.intersects(pixel_rect({20, 10})));
    // Pixel 1,1 lies in the 40x20 box but outside the curve centred at 20,10.
    EXPECT_FALSE(ellipse.intersects(pixel_rect({1, 1}))); // in the box, outside the curve
    // Unselected, hit_test answers 1 for any point in the bounding box, whatever the shape.
    EXPECT_EQ(ellipse.hit_test({1, 1}, false), 1);        // the unselected hit test takes the box
    // Pixels x 0..2, y 0..11 include y 10, the row where the curve reaches x 0.
    EXPECT_TRUE(ellipse.intersects({0, 0, 3, 12}));       // meets the left end
    EXPECT_FALSE(ellipse.intersects({0, 0, 3, 3}));
    CDrawRect rect({0, 0, 40, 20}, 0);
    EXPECT_TRUE(rect.intersects(pixel_rect({1, 1})));
    // Right and bottom are exclusive: x 40 lies just outside a rectangle whose right is 40.
    EXPECT_FALSE(rect.intersects(pixel_rect({40, 19})));
}

TEST(HotspotGeometry, HandlesCursorsAndDragging) {
    CDrawRect rect({10, 20, 50, 61}, 0);
    // Handles run clockwise from the top-left: corners and edge midpoints. The midpoint of 20 and
    // 61 comes out as 40 and of 10 and 50 as 30.
    Point expected[] = {{10, 20}, {30, 20}, {50, 20}, {50, 40}, {50, 61}, {30, 61}, {10, 61}, {10, 40}};
    Cursor cursors[] = {Cursor::size_nwse, Cursor::size_ns, Cursor::size_nesw, Cursor::size_we,
                        Cursor::size_nwse, Cursor::size_ns, Cursor::size_nesw, Cursor::size_we};
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(rect.handle(n), expected[n - 1]) << n;
        EXPECT_EQ(rect.handle_cursor(n), cursors[n - 1]) << n;
        Point h = expected[n - 1];
        // A handle's hit area reaches two pixels up and left but only one down and right, so +2
        // already misses.
        EXPECT_EQ(rect.hit_test({h.x - 2, h.y - 2}, true), n);
        EXPECT_EQ(rect.hit_test({h.x + 1, h.y + 1}, true), n);
        EXPECT_NE(rect.hit_test({h.x + 2, h.y}, true), n);
    }
    // Selected, an interior point away from every handle answers 0.
    EXPECT_EQ(rect.hit_test({30, 30}, true), 0);
    // Handle 1 moves only left and top, leaving position as {60,70,50,61}. registry_text
    // normalises it to 50,61 60,70.
    rect.move_handle_to(1, {60, 70}); // dragged past the opposite corner: unnormalised until stored
    EXPECT_EQ(rect.position, (Rect{60, 70, 50, 61}));
    rect.url = "/x";
    EXPECT_EQ(rect.registry_text(), "Rectangle /x 50,61 60,70");

    CDrawPoly poly(Rect{});
    for (Point p : {Point{0, 0}, Point{30, 0}, Point{15, 25}})
        poly.add_vertex(p);
    EXPECT_EQ(poly.position, (Rect{0, 0, 30, 25}));
    // A polygon's handles are its vertices, one each.
    EXPECT_EQ(poly.handle_count(), 3);
    EXPECT_EQ(poly.handle_cursor(2), Cursor::vertex);
    // A handle number beyond the vertex count gets the arrow cursor.
    EXPECT_EQ(poly.handle_cursor(4), Cursor::arrow);
    // Raising vertex 3 to y 40 extends the bounds' bottom from 25 to 40.
    poly.move_handle_to(3, {15, 40});
    EXPECT_EQ(poly.position, (Rect{0, 0, 30, 40}));
    // move_to shifts every vertex by the offset of the new position: vertex 3 goes from 15,40 to
    // 20,38.
    poly.move_to(poly.position.offset(5, -2));
    EXPECT_EQ(poly.vertices[2], (Point{20, 38}));
    EXPECT_EQ(poly.position, (Rect{5, -2, 35, 38}));
    // A kind outside the known ones names itself with a placeholder.
    EXPECT_EQ(CDrawRect(Rect{}, 7).type_name(), "??UNKNOWN SHAPE??");
}

TEST(HotspotGeometry, ClipboardFormRoundTripsAndRefusesStrangers) {
    CDrawRect ellipse({1, 2, 30, 40}, 1);
    ellipse.url = "/e";
    ellipse.description = "round\nthing";
    CDrawPoly poly(Rect{});
    for (Point p : {Point{0, 0}, Point{-30, 0}, Point{15, 25}})
        poly.add_vertex(p);
    // The ellipse has a description with a newline. The polygon has no URL, which leaves two
    // spaces after "Polygon" in its text.
    std::string data = serialize_hotspots({&ellipse, &poly});
    auto back = deserialize_hotspots(data);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0]->registry_text(), "Ellipse /e 1,2 30,40");
    EXPECT_EQ((*back)[0]->description, "round\nthing");
    EXPECT_EQ((*back)[1]->registry_text(), "Polygon  0,0 -30,0 15,25");
    // A polygon read back from the clipboard form has draw mode R2_NOT.
    EXPECT_EQ((*back)[1]->draw_mode, R2_NOT);

    EXPECT_FALSE(deserialize_hotspots(""));
    EXPECT_FALSE(deserialize_hotspots("hello"));
    // Every proper prefix of the data, the empty one included, must be refused.
    for (size_t cut = 0; cut < data.size(); ++cut)
        EXPECT_FALSE(deserialize_hotspots(data.substr(0, cut))) << cut;
    std::string bad_kind = data;
    // Overwriting a single byte of otherwise valid data must also make the whole read fail.
    bad_kind[9] = 9;
    EXPECT_FALSE(deserialize_hotspots(bad_kind));
}

} // namespace
