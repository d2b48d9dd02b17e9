// editor_test.cpp -- the mouse rules of the tools on a document, through a recording view host.
#include <gtest/gtest.h>

#include "editor.h"

namespace {

using namespace spotdraw;

struct RecordingHost : ViewHost {
    bool captured = false;
    Cursor cursor = Cursor::arrow;
    std::optional<Rect> net;
    std::vector<std::string> captions;
    std::optional<std::string> answer_url; // OK with this URL; Cancel when empty
    void capture_mouse() override { captured = true; }
    void release_mouse() override { captured = false; }
    bool has_capture() const override { return captured; }
    void set_cursor(Cursor c) override { cursor = c; }
    void show_net_rect(std::optional<Rect> rect) override { net = rect; }
    void invalidate() override {}
    bool edit_properties(const std::string& caption, std::string& url, std::string&) override {
        captions.push_back(caption);
        if (!answer_url) return false;
        url = *answer_url;
        return true;
    }
};

class Tools : public ::testing::Test {
  protected:
    void drag(Point from, Point to, unsigned keys = KEY_NONE) {
        editor_.button_down(from, keys);
        editor_.mouse_move({(from.x + to.x) / 2, (from.y + to.y) / 2}, keys);
        editor_.mouse_move(to, keys);
        editor_.button_up(to, keys);
    }
    void click(Point p, unsigned keys = KEY_NONE) {
        editor_.mouse_move(p, keys);
        editor_.button_down(p, keys);
        editor_.button_up(p, keys);
    }
    CSpotdrawDoc doc_;
    RecordingHost host_;
    MapEditor editor_{doc_, host_};
};

TEST_F(Tools, RectangleDrawnUpwardsIsStoredNormalised) {
    host_.answer_url = "/r.html";
    editor_.current_shape = TOOL_RECTANGLE;
    drag({50, 60}, {10, 20});
    ASSERT_EQ(doc_.hotspots.size(), 1u);
    EXPECT_EQ(host_.captions, (std::vector<std::string>{"Rectangle Properties"}));
    EXPECT_EQ(doc_.hotspots[0]->registry_text(), "Rectangle /r.html 10,20 50,60");
    EXPECT_EQ(editor_.current_shape, TOOL_SELECT);
    EXPECT_FALSE(host_.captured);

    // Cancelled properties leave a hatched ellipse without URL.
    host_.answer_url.reset();
    editor_.current_shape = TOOL_ELLIPSE;
    drag({0, 0}, {30, 40});
    ASSERT_EQ(doc_.hotspots.size(), 2u);
    EXPECT_EQ(host_.captions.back(), "Ellipse Properties");
    EXPECT_EQ(doc_.hotspots[1]->draw_mode, R2_COPYPEN);
    EXPECT_TRUE(doc_.hotspots[1]->brush_on);

    // A click with the rectangle tool draws nothing and selects what lies under it.
    editor_.current_shape = TOOL_RECTANGLE;
    click({20, 30});
    EXPECT_EQ(doc_.hotspots.size(), 2u);
    EXPECT_EQ(editor_.selection, (std::vector<CDrawObj*>{doc_.hotspots[1].get()}));
}

TEST_F(Tools, PolygonClosesOnItsFirstVertexOrByDoubleClick) {
    host_.answer_url = "/p.html";
    editor_.current_shape = TOOL_POLYGON;
    for (Point p : {Point{10, 10}, Point{40, 10}, Point{25, 40}})
        click(p);
    click({10, 10}); // the first vertex again
    ASSERT_EQ(doc_.hotspots.size(), 1u);
    auto* closed = static_cast<CDrawPoly*>(doc_.hotspots[0].get());
    EXPECT_EQ(closed->vertices, (std::vector<Point>{{10, 10}, {40, 10}, {25, 40}}));
    EXPECT_EQ(editor_.current_shape, TOOL_SELECT);
    EXPECT_FALSE(host_.captured);
    EXPECT_TRUE(host_.captions.empty()); // closing does not ask for properties

    editor_.current_shape = TOOL_POLYGON;
    for (Point p : {Point{100, 100}, Point{140, 100}, Point{120, 140}})
        click(p);
    editor_.double_click({120, 140}, KEY_NONE);
    ASSERT_EQ(doc_.hotspots.size(), 2u);
    auto* finished = static_cast<CDrawPoly*>(doc_.hotspots[1].get());
    EXPECT_EQ(finished->vertices, (std::vector<Point>{{100, 100}, {140, 100}, {120, 140}}));
    EXPECT_EQ(host_.captions, (std::vector<std::string>{"Polygon Properties"}));
    EXPECT_EQ(finished->url, "/p.html");

    // A polygon closed at once has no area to keep.
    editor_.current_shape = TOOL_POLYGON;
    click({5, 5});
    click({5, 5});
    EXPECT_EQ(doc_.hotspots.size(), 2u);
}

TEST_F(Tools, PolygonStopsAtTheCornersTheServerReads) {
    host_.answer_url = "/p";
    editor_.current_shape = TOOL_POLYGON;
    for (int i = 0; i < 200 && (i == 0 || editor_.polygon_in_progress()); ++i)
        click({10 + 3 * i, 10 + (i % 2) * 20});
    ASSERT_EQ(doc_.hotspots.size(), 1u);
    auto* poly = static_cast<CDrawPoly*>(doc_.hotspots[0].get());
    EXPECT_LE(poly->vertices.size(), MAX_POLYGON_VERTICES);
    EXPECT_TRUE(poly->server_can_read());
}

TEST_F(Tools, SelectMoveCopyAndNetSelect) {
    host_.answer_url = "/a";
    editor_.current_shape = TOOL_RECTANGLE;
    drag({10, 10}, {30, 30});
    editor_.current_shape = TOOL_ELLIPSE;
    drag({100, 100}, {140, 120});
    CDrawObj* rect = doc_.hotspots[0].get();
    CDrawObj* ellipse = doc_.hotspots[1].get();

    // Inside the ellipse's box but outside its curve: nothing is hit, a net select starts.
    click({102, 102});
    EXPECT_TRUE(editor_.selection.empty());
    click({20, 20});
    EXPECT_EQ(editor_.selection, (std::vector<CDrawObj*>{rect}));
    click({120, 110}, KEY_SHIFT);
    EXPECT_EQ(editor_.selection.size(), 2u);

    // Moving drags every selected hotspot.
    drag({20, 20}, {25, 22});
    EXPECT_EQ(rect->position.normalised(), (Rect{15, 12, 35, 32}));
    EXPECT_EQ(ellipse->position.normalised(), (Rect{105, 102, 145, 122}));

    // Ctrl-drag leaves copies behind.
    drag({20, 20}, {20, 60}, KEY_CONTROL);
    ASSERT_EQ(doc_.hotspots.size(), 4u);
    EXPECT_EQ(doc_.hotspots[2]->position.normalised(), (Rect{15, 12, 35, 32}));
    EXPECT_EQ(rect->position.normalised(), (Rect{15, 52, 35, 72}));

    // A net drawn across the copy selects it alone.
    click({500, 500});
    EXPECT_TRUE(editor_.selection.empty());
    drag({0, 0}, {16, 13});
    EXPECT_EQ(editor_.selection, (std::vector<CDrawObj*>{doc_.hotspots[2].get()}));
    EXPECT_FALSE(host_.net.has_value());

    // Handles: the cursor over the selected one's handle, and sizing by it.
    editor_.mouse_move({35, 32}, KEY_NONE);
    EXPECT_EQ(host_.cursor, Cursor::size_nwse);
    editor_.mouse_move({20, 20}, KEY_NONE);
    EXPECT_EQ(host_.cursor, Cursor::move);
    drag({35, 32}, {50, 40});
    EXPECT_EQ(doc_.hotspots[2]->position.normalised(), (Rect{15, 12, 50, 40}));

    // Double-click: the selected hotspot's properties; Shift removes it from the selection; on the
    // background, the background's properties.
    editor_.double_click({20, 20}, KEY_NONE);
    EXPECT_EQ(host_.captions.back(), "Rectangle Properties");
    editor_.double_click({20, 20}, KEY_SHIFT);
    EXPECT_TRUE(editor_.selection.empty());
    editor_.double_click({400, 400}, KEY_NONE);
    EXPECT_EQ(host_.captions.back(), "Background Properties");
    EXPECT_EQ(doc_.default_url, "/a");

    // A right click opens the properties of what lies under the mouse.
    editor_.right_button_up({120, 110}, KEY_NONE);
    EXPECT_EQ(host_.captions.back(), "Ellipse Properties");
}

TEST_F(Tools, CutCopyPasteAndDelete) {
    host_.answer_url = "/a";
    editor_.current_shape = TOOL_RECTANGLE;
    drag({10, 10}, {30, 30});
    editor_.select_all();
    std::string data = editor_.copy_selection();
    CSpotdrawDoc other;
    RecordingHost other_host;
    MapEditor other_editor(other, other_host);
    ASSERT_TRUE(other_editor.paste(data));
    ASSERT_EQ(other.hotspots.size(), 1u);
    EXPECT_EQ(other.hotspots[0]->registry_text(), "Rectangle /a 10,10 30,30");
    EXPECT_TRUE(other.modified);
    EXPECT_EQ(other_editor.selection.size(), 1u);
    EXPECT_FALSE(other_editor.paste("not ours"));

    editor_.delete_selection();
    EXPECT_TRUE(doc_.hotspots.empty());
    EXPECT_TRUE(editor_.selection.empty());
}

} // namespace
