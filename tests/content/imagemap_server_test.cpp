// imagemap_server_test.cpp -- image map requests through a real kestrel32: clicks against each shape
// by query and by form, defaults, redirects, the 204 and every error page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using kestrel::test::HttpResponse;
using kestrel::test::parse_response;
using kestrel::test::TestServer;

// The registry key of the map under test; its name holds a blank, which requests send as %20.
constexpr const char* MAP = "ImageMaps\\Front Door";

class ImagemapServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Image map requests need an access record for "/~imagemap" that lets the client in.
        server_.set_number("Access\\Basic\\/~imagemap", "Order", 1);
        server_.set_string("Access\\Basic\\/~imagemap\\*allow", "0001", "127.0.0.1");
        // Each page's body is its own name, so a reply body tells which shape was hit.
        for (const char* page : {"rect", "circle", "ellipse", "polygon", "second", "default", "query"})
            server_.write_file(std::string("htdocs/") + page + ".html", std::string(page) + " page\n");
        // Values in the editor's order; "Default" after the shapes still applies.
        server_.set_string(MAP, "Image", "images/door.gif");
        // Each line reads type, URL, then points. For this rectangle, 0,0 and 9,29 are inside but
        // 10,20 and 5,30 are not: the right and bottom edges lie outside.
        server_.set_string(MAP, "0001", "Rectangle /rect.html 0,0 10,30");
        // A description for shape 0001, not a shape; clicks never match it.
        server_.set_string(MAP, "D0001", "the knocker");
        // A circle given by its centre 50,50 and the edge point 60,50, so the radius is 10. For
        // 56,58: 6² + 8² = 100, inside. For 57,58: 7² + 8² = 113, outside. 60,50 on the edge
        // counts as inside.
        server_.set_string(MAP, "0002", "Circle /circle.html 50,50 60,50");
        // An ellipse given by its bounding box. The cases show 100,3 and 109,3 inside, while
        // 110,3, 105,6 and the corner 100,0 fall to the default. Shape words match whatever their
        // case.
        server_.set_string(MAP, "0003", "ellipse /ellipse.html 100,0 110,6");
        // A triangle. 208,0 and 204,4 are inside, but 209,0 is past the slanted edge and gets the
        // default.
        server_.set_string(MAP, "0004", "POLYGON /polygon.html 200,0 210,0 200,10");
        server_.set_string(MAP, "0005", "Rectangle /second.html 0,0 20,40"); // under the first
        // A URL with a scheme is answered with a 302 to exactly that address.
        server_.set_string(MAP, "0006", "Rectangle http://elsewhere.example/far.html 300,300 310,310");
        // A local URL with a query string is still served in place, as the click at 405,405 shows.
        server_.set_string(MAP, "0007", "Rectangle /query.html?a=b 400,400 410,410");
        // A local URL with a fragment is answered with a 302 to the full local address instead of
        // being served in place.
        server_.set_string(MAP, "0008", "Rectangle /rect.html#top 500,500 510,510");
        // An unknown shape type matches nothing, so 650,650 falls to the default.
        server_.set_string(MAP, "0009", "Unknown /rect.html 600,600 700,700");
        server_.set_string(MAP, "DefaultDesc", "the wall");
        // DefaultsAndNoBackground sets "Default" later, and that value is the one used, so this
        // lower-case key is the same setting.
        server_.set_string(MAP, "default", "/default.html");
    }
    HttpResponse click(const std::string& query) { return server_.get("/~imagemap/Front%20Door?" + query); }
    // A hand-built HTTP/1.0 POST whose body is the form data, with its length in Content-length.
    HttpResponse post(const std::string& body, const std::string& map = "Front%20Door") {
        return parse_response(server_.exchange("POST /~imagemap/" + map + " HTTP/1.0\r\nContent-length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body));
    }
    // The absolute form that local redirects carry, built from the port the test server listens
    // on.
    std::string full(const std::string& path) {
        return "http://localhost:" + std::to_string(server_.port()) + path;
    }
    TestServer server_;
};

TEST_F(ImagemapServer, ClicksAgainstEveryShape) {
    ASSERT_TRUE(server_.start());
    struct Case {
        const char* query;
        const char* body;
    } cases[] = {
        {"0,0", "rect page\n"},         {"9,29", "rect page\n"},
        {"10,20", "second page\n"}, // x=10 is outside
        {"5,30", "second page\n"},      {"19,39", "second page\n"},
        {"20,39", "default page\n"},    {"010,020", "rect page\n"},
        {"0x13,0x27", "second page\n"}, {"x=5&y=7", "rect page\n"},
        {"56,58", "circle page\n"},     {"57,58", "default page\n"},
        {"60,50", "circle page\n"},     {"100,3", "ellipse page\n"},
        {"109,3", "ellipse page\n"},    {"110,3", "default page\n"},
        {"105,6", "default page\n"},    {"100,0", "default page\n"},
        {"200,0", "polygon page\n"},    {"208,0", "polygon page\n"},
        {"209,0", "default page\n"},    {"204,4", "polygon page\n"},
        {"405,405", "query page\n"},    {"650,650", "default page\n"},
        {"-5,-5", "default page\n"},
    };
    for (const Case& c : cases) {
        HttpResponse reply = click(c.query);
        EXPECT_EQ(reply.status, 200) << c.query;
        EXPECT_EQ(reply.body, c.body) << c.query;
    }

    HttpResponse far = click("305,305");
    EXPECT_EQ(far.status, 302);
    EXPECT_EQ(far.header("Location"), "http://elsewhere.example/far.html");
    HttpResponse fragment = click("505,505");
    EXPECT_EQ(fragment.status, 302);
    EXPECT_EQ(fragment.header("Location"), full("/rect.html#top"));

    // A form click from an unnamed image button; HEAD is served in place with the header only.
    HttpResponse form = post("x=56&y=58");
    EXPECT_EQ(form.status, 200);
    EXPECT_EQ(form.body, "circle page\n");
    HttpResponse head = parse_response(server_.exchange("HEAD /~imagemap/Front%20Door?1,1 HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-type"), "text/html");
    EXPECT_EQ(head.body, "");
    // The map is read at every click: a shape saved while the server runs applies at once.
    server_.set_string(MAP, "0001", "Rectangle /polygon.html 0,0 10,30");
    EXPECT_EQ(click("0,0").body, "polygon page\n");
}

TEST_F(ImagemapServer, DefaultsAndNoBackground) {
    server_.set_string(MAP, "Default", "/default.html#top");
    // A map whose default is empty and a key with no values both lack a background URL and get the
    // 204 below.
    server_.set_string("ImageMaps\\Empty", "Default", "");
    server_.set_string("ImageMaps\\Empty", "DefaultDesc", "");
    server_.create_key("ImageMaps\\Bare");
    // The default holds a CR LF and a header line after it; the expected Location ends at the line
    // break.
    server_.set_string("ImageMaps\\Split", "Default", "http://elsewhere.example/x\r\nSet-Cookie: evil=1");
    ASSERT_TRUE(server_.start());

    // A line break in the default URL never reaches the response header.
    HttpResponse split = server_.get("/~imagemap/Split?1,1");
    EXPECT_EQ(split.status, 302);
    EXPECT_EQ(split.header("Location"), "http://elsewhere.example/x");
    EXPECT_FALSE(split.has_header("Set-Cookie")) << split.raw;

    // 900,900 hits no shape, so the default with its fragment applies, and that means a 302.
    HttpResponse fragment = click("900,900");
    EXPECT_EQ(fragment.status, 302);
    EXPECT_EQ(fragment.header("Location"), full("/default.html#top"));
    for (const char* map : {"/~imagemap/Empty?1,1", "/~imagemap/Bare?1,1"}) {
        HttpResponse none = server_.get(map);
        EXPECT_EQ(none.status, 204) << map;
        EXPECT_NE(none.body.find("Image map has no background URL"), std::string::npos) << none.body;
    }
}

TEST_F(ImagemapServer, EveryFailure) {
    server_.set_string("ImageMaps\\Broken", "0001", "Rectangle /rect.html 0,0 10,30");
    // The polygon has an odd count of numbers, so its last point has no Y. This is only reported
    // when a click reaches this line.
    server_.set_string("ImageMaps\\Broken", "0002", "Polygon /polygon.html 0,0 10");
    // Two maps whose defaults name each other: served in place, they would never end.
    server_.set_string("ImageMaps\\Ping", "Default", "/~imagemap/Pong?1,1");
    server_.set_string("ImageMaps\\Pong", "Default", "/~imagemap/Ping?1,1");
    ASSERT_TRUE(server_.start());

    const std::string malformed = "Image map request had malformed or missing coordinates.";
    struct Case {
        HttpResponse reply;
        int status;
        std::string text;
    } cases[] = {
        {post(std::string(31, '1')), 400, "FORM/POST image map request data too large or complex"},
        {post("door.x=5&door.y=7"), 400,
         "FORM/POST image map request data has invalid syntax. No NAME permitted in form."},
        {post("x=5"), 400, malformed},
        {click(""), 400, malformed},
        {server_.get("/~imagemap/Front%20Door"), 400, malformed},
        {click("12"), 400, malformed},
        {click("a,b"), 400, malformed},
        {click("x=5&y="), 400, malformed},
        {server_.get("/~imagemap/Nowhere?1,1"), 404, "Image map &quot;Nowhere&quot; does not exist."},
        {server_.get("/~imagemap/%3Cb%3E?1,1"), 404, "Image map &quot;&lt;b&gt;&quot; does not exist."},
        {server_.get("/~imagemap/Front%20Door%5C..?1,1"), 404, "does not exist."},
        {server_.get("/~imagemap/Broken?50,50"), 500, "Missing Y value in image map."},
        {server_.get("/~imagemap/Ping?1,1"), 500, "Image map led to local documents too many times."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.text;
        EXPECT_NE(c.reply.body.find(c.text), std::string::npos) << c.reply.body;
    }
    // A shape hit before the broken one answers without reading further.
    EXPECT_EQ(server_.get("/~imagemap/Broken?5,5").body, "rect page\n");
    // A map that does not exist is a missing document, not registry damage.
    EXPECT_TRUE(server_.wait_for_text(
        "logs/error.log", "Access to /~imagemap/Nowhere failed for 127.0.0.1, reason: image map does "
                          "not exist"))
        << server_.error_log();
    // A missing map must not leave a message about the registry in the server log.
    EXPECT_EQ(server_.server_log().find("ImageMaps"), std::string::npos) << server_.server_log();
}

TEST(ImagemapAccess, RefusedWithoutAnAccessRecord) {
    TestServer server;
    server.set_string("ImageMaps\\Door", "Default", "/hello.txt");
    ASSERT_TRUE(server.start());
    // No "Access\Basic\/~imagemap" record is written here, so the request is refused even though
    // the map exists.
    EXPECT_EQ(server.get("/~imagemap/Door?1,1").status, 403);
}

} // namespace
