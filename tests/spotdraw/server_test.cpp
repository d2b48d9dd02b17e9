// server_test.cpp -- a map saved by the editor, answered by a real kestrel32: a click inside each
// shape reaches its URL, a click in an ellipse's corner or a polygon's notch reaches the default.
#include <gtest/gtest.h>

#include "document.h"
#include "harness.h"
#include "test_support.h"

namespace {

using namespace spotdraw;
using kestrel::test::TestServer;

TEST(SavedMapServed, ClicksInsideEachShape) {
    TestServer server;
    setenv("PORTICO_REGISTRY", server.registry_file().c_str(), 1);
    server.set_number("Access\\Basic\\/~imagemap", "Order", 1);
    server.set_string("Access\\Basic\\/~imagemap\\*allow", "0001", "127.0.0.1");
    for (const char* page : {"rect", "ellipse", "polygon", "wall"})
        server.write_file(std::string("htdocs/") + page + ".html", std::string(page) + " page\n");
    std::string image = (server.root() / "door.gif").string();
    test::write_file(image, test::make_gif(200, 100, {0, 0xFFFFFF}, {}));

    CSpotdrawDoc doc;
    test::ScriptedPrompter prompter;
    ASSERT_TRUE(doc.select_image(image, prompter));
    doc.default_url = "/wall.html";
    auto rect = std::make_unique<CDrawRect>(Rect{40, 50, 10, 20}, 0);
    rect->url = "/rect.html";
    auto ellipse = std::make_unique<CDrawRect>(Rect{60, 10, 100, 30}, 1);
    ellipse->url = "/ellipse.html";
    auto poly = std::make_unique<CDrawPoly>(Rect{});
    for (Point p : {Point{120, 10}, Point{180, 10}, Point{150, 40}, Point{180, 70}, Point{120, 70}})
        poly->add_vertex(p);
    poly->url = "/polygon.html";
    doc.add_hotspot(std::move(rect));
    doc.add_hotspot(std::move(ellipse));
    doc.add_hotspot(std::move(poly));
    ASSERT_TRUE(doc.write_map("Front Door", prompter));
    ASSERT_TRUE(server.start());

    // Every pixel of a coarse grid: the page the server serves is the hotspot the editor shows there.
    int checked = 0;
    for (int y = 5; y < 80; y += 5)
        for (int x = 5; x < 195; x += 5) {
            const CDrawObj* shown = doc.hotspot_at({x, y});
            std::string want = shown ? shown->url.substr(1, shown->url.find('.') - 1) : "wall";
            auto reply = server.get("/~imagemap/Front%20Door?" + std::to_string(x) + "," + std::to_string(y));
            ASSERT_EQ(reply.status, 200) << x << "," << y;
            ASSERT_EQ(reply.body, want + " page\n") << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 400);
    // Named points: inside each shape, an ellipse corner, the polygon's notch.
    struct Case {
        int x, y;
        const char* body;
    } cases[] = {{10, 20, "rect page\n"},    {39, 49, "rect page\n"},    {40, 49, "wall page\n"},
                 {80, 20, "ellipse page\n"}, {61, 11, "wall page\n"},    {130, 60, "polygon page\n"},
                 {170, 40, "wall page\n"},   {150, 35, "polygon page\n"}};
    for (const Case& c : cases)
        EXPECT_EQ(
            server.get("/~imagemap/Front%20Door?" + std::to_string(c.x) + "," + std::to_string(c.y)).body,
            c.body)
            << c.x << "," << c.y;
}

} // namespace
