// document_test.cpp -- maps in the registry: the stored texts, re-creating the key on save, reading
// up to the first missing number, the required values, the save and name questions, the command line.
#include <gtest/gtest.h>

#include "document.h"
#include "test_support.h"

namespace {

using namespace spotdraw;
using spotdraw::test::ScriptedPrompter;
using spotdraw::test::TempRegistry;

// Each test gets a temporary registry and a 64 × 48 background bitmap of index 1 in its directory.
// prompter_ serves every call in a test, so tests clear its messages before checking new ones.
class MapStorage : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = (registry_.dir() / "door.bmp").string();
        test::write_file(
            image_,
            test::make_bmp(64, 48, 8, std::vector<std::vector<uint8_t>>(48, std::vector<uint8_t>(64, 1))));
    }
    // A document with a background, a default URL and the two hotspots of the stored-text example.
    void fill(CSpotdrawDoc& doc) {
        // The 64 × 48 size read back later comes from this file.
        ASSERT_TRUE(doc.select_image(image_, prompter_));
        doc.default_url = "/wall.html";
        doc.default_description = "the wall";
        auto rect = std::make_unique<CDrawRect>(Rect{50, 60, 10, 20}, 0); // drawn from bottom-right
        rect->url = "/a.html";
        rect->description = "the knocker";
        // A polygon starts from an empty Rect and takes its shape from the vertices added, in the
        // order its stored text lists them.
        auto poly = std::make_unique<CDrawPoly>(Rect{});
        for (Point p : {Point{0, 0}, Point{30, 0}, Point{15, 25}})
            poly->add_vertex(p);
        poly->url = "/b.html";
        poly->description = "the mat";
        // Hotspots are numbered in the order added: the rectangle becomes 0001 and D0001, the
        // polygon 0002 and D0002.
        doc.add_hotspot(std::move(rect));
        doc.add_hotspot(std::move(poly));
    }
    TempRegistry registry_;
    ScriptedPrompter prompter_;
    std::string image_;
};

TEST_F(MapStorage, SavedTextsOfARectangleAndAPolygon) {
    CSpotdrawDoc doc;
    fill(doc);
    ASSERT_TRUE(doc.write_map("Front Door", prompter_));
    EXPECT_TRUE(prompter_.messages.empty());
    EXPECT_FALSE(doc.modified);
    // The expected list also fixes the order: the three map values, then each hotspot's text
    // before its description.
    EXPECT_EQ(
        registry_.value_names("Front Door"),
        (std::vector<std::string>{"Image", "Default", "DefaultDesc", "0001", "D0001", "0002", "D0002"}));
    EXPECT_EQ(registry_.value("Front Door", "Image"), image_);
    EXPECT_EQ(registry_.value("Front Door", "Default"), "/wall.html");
    EXPECT_EQ(registry_.value("Front Door", "DefaultDesc"), "the wall");
    EXPECT_EQ(registry_.value("Front Door", "0001"), "Rectangle /a.html 10,20 50,60"); // normalised
    EXPECT_EQ(registry_.value("Front Door", "D0001"), "the knocker");
    EXPECT_EQ(registry_.value("Front Door", "0002"), "Polygon /b.html 0,0 30,0 15,25");
    EXPECT_EQ(registry_.value("Front Door", "D0002"), "the mat");

    // And read back the same.
    CSpotdrawDoc again;
    // A new document reads everything from the registry: the image file gives 64 × 48, the map
    // name becomes the title, and the document is left unmodified.
    ASSERT_TRUE(again.read_map("Front Door", prompter_));
    ASSERT_EQ(again.hotspots.size(), 2u);
    EXPECT_EQ(again.hotspots[0]->registry_text(), "Rectangle /a.html 10,20 50,60");
    EXPECT_EQ(again.hotspots[0]->description, "the knocker");
    EXPECT_EQ(again.hotspots[1]->registry_text(), "Polygon /b.html 0,0 30,0 15,25");
    EXPECT_EQ(again.image_width, 64);
    EXPECT_EQ(again.image_height, 48);
    EXPECT_EQ(again.title, "Front Door");
    EXPECT_FALSE(again.modified);
}

TEST_F(MapStorage, SavingOverABiggerMapLeavesNoStaleValue) {
    // Values left from a three-hotspot map, plus one the editor never writes, are all in the key
    // before the save.
    registry_.set("Front Door", "0001", "Rectangle /x 0,0 1,1");
    registry_.set("Front Door", "0002", "Rectangle /x 0,0 1,1");
    registry_.set("Front Door", "0003", "Rectangle /old 0,0 5,5");
    registry_.set("Front Door", "D0003", "old");
    registry_.set("Front Door", "Extra", "old");
    CSpotdrawDoc doc;
    fill(doc);
    ASSERT_TRUE(doc.write_map("front door", prompter_)); // names compare without regard to case
    // Because the key is re-created, nothing from before the save survives: the third hotspot, its
    // description and Extra are all gone.
    EXPECT_FALSE(registry_.has("Front Door", "0003"));
    EXPECT_FALSE(registry_.has("Front Door", "D0003"));
    EXPECT_FALSE(registry_.has("Front Door", "Extra"));
    EXPECT_EQ(registry_.value("Front Door", "0002"), "Polygon /b.html 0,0 30,0 15,25");
}

TEST_F(MapStorage, ReadingStopsAtTheFirstMissingNumber) {
    registry_.set("Town", "Image", image_);
    registry_.set("Town", "Default", "/d.html");
    registry_.set("Town", "DefaultDesc", "");
    registry_.set("Town", "0001", "Ellipse /e.html 1,2 30,40");
    registry_.set("Town", "D0001", "round");
    // 0002 is missing, so 0003 is never reached.
    registry_.set("Town", "0003", "Rectangle /late.html 0,0 5,5");
    CSpotdrawDoc doc;
    ASSERT_TRUE(doc.read_map("Town", prompter_));
    ASSERT_EQ(doc.hotspots.size(), 1u);
    EXPECT_EQ(doc.hotspots[0]->kind(), ShapeKind::ellipse);
    EXPECT_EQ(doc.hotspots[0]->position, (Rect{1, 2, 30, 40}));
    EXPECT_EQ(doc.hotspots[0]->description, "round");
    // DefaultDesc is present though empty, so no missing-value message appears. An empty hotspot
    // value, below, counts as missing.
    EXPECT_TRUE(prompter_.messages.empty());

    // An empty value stops reading as a missing one does.
    registry_.set("Town", "0002", "");
    // Reading into a document that already holds this map replaces its hotspots, leaving one, not
    // two.
    ASSERT_TRUE(doc.read_map("Town", prompter_));
    EXPECT_EQ(doc.hotspots.size(), 1u);
}

TEST_F(MapStorage, StoredTextsAreReadAsTheEditorMeansThem) {
    struct Case {
        const char* text;
        ShapeKind kind;
        Rect position;
        const char* url;
        const char* stored; // written back
    } cases[] = {
        {"Rectangle /r.html 1,2 3,4",
         ShapeKind::rectangle,
         {1, 2, 3, 4},
         "/r.html",
         "Rectangle /r.html 1,2 3,4"},
        {"Ellipse /e 10,10 20,30", ShapeKind::ellipse, {10, 10, 20, 30}, "/e", "Ellipse /e 10,10 20,30"},
        // "Polygon" and "Ellipse" only in that case; any other word is a rectangle.
        {"ellipse /e 10,10 20,30", ShapeKind::rectangle, {10, 10, 20, 30}, "/e", "Rectangle /e 10,10 20,30"},
        {"Circle /c 50,50 60,50", ShapeKind::rectangle, {50, 50, 60, 50}, "/c", "Rectangle /c 50,50 60,50"},
        {"Polygon /p 0,0 8,0 4,6 9", ShapeKind::polygon, {0, 0, 8, 6}, "/p", "Polygon /p 0,0 8,0 4,6"},
        // A URL with a blank keeps its first word; the coordinates survive it.
        {"Rectangle /a b.html 10,20 50,60",
         ShapeKind::rectangle,
         {10, 20, 50, 60},
         "/a",
         "Rectangle /a 10,20 50,60"},
        // Numbers as the server reads them; missing ones are 0; absurd ones are held in range.
        {"Rectangle /n 010,0x10 20", ShapeKind::rectangle, {8, 16, 20, 0}, "/n", "Rectangle /n 8,0 20,16"},
        {"Rectangle /big 99999999999,-99999999999 0,0",
         ShapeKind::rectangle,
         {COORD_LIMIT, -COORD_LIMIT, 0, 0},
         "/big",
         "Rectangle /big 0,-16777216 16777216,0"},
        {"Rectangle", ShapeKind::rectangle, {0, 0, 0, 0}, "", "Rectangle  0,0 0,0"},
        {"", ShapeKind::rectangle, {0, 0, 0, 0}, "", "Rectangle  0,0 0,0"},
    };
    // In the number case, 010 is octal 8, 0x10 is hex 16 and the missing fourth number is 0. The
    // written text puts the smaller of each pair first: x 8 and 20, y 0 and 16 give 8,0 20,16. In
    // the clamped case, writing shows COORD_LIMIT as 16777216.
    for (const Case& c : cases) {
        // The lone trailing 9 in the polygon text makes no vertex, and the polygon's Rect is the
        // bounding box 0,0 8,6 of its three vertices.
        auto hotspot = hotspot_from_text(c.text);
        EXPECT_EQ(hotspot->kind(), c.kind) << c.text;
        EXPECT_EQ(hotspot->position, c.position) << c.text;
        EXPECT_EQ(hotspot->url, c.url) << c.text;
        EXPECT_EQ(hotspot->registry_text(), c.stored) << c.text;
        // A hotspot with a URL gets R2_NOT; one without gets R2_COPYPEN.
        EXPECT_EQ(hotspot->draw_mode, hotspot->url.empty() ? R2_COPYPEN : R2_NOT) << c.text;
    }
}

TEST_F(MapStorage, AUrlWithABlankIsStoredUnchanged) {
    CSpotdrawDoc doc;
    fill(doc);
    // The whole URL is written, but only its first word comes back on reading, and the coordinates
    // after it are still found.
    doc.hotspots[0]->url = "/a b.html";
    ASSERT_TRUE(doc.write_map("Blank", prompter_));
    EXPECT_EQ(registry_.value("Blank", "0001"), "Rectangle /a b.html 10,20 50,60");
    CSpotdrawDoc again;
    ASSERT_TRUE(again.read_map("Blank", prompter_));
    EXPECT_EQ(again.hotspots[0]->url, "/a");
    EXPECT_EQ(again.hotspots[0]->position, (Rect{10, 20, 50, 60}));
}

TEST_F(MapStorage, RequiredValuesAndMissingMaps) {
    CSpotdrawDoc doc;
    // A map that does not exist is reported with the stop icon, and the title stays Untitled.
    EXPECT_FALSE(doc.read_map("Nowhere", prompter_));
    EXPECT_TRUE(prompter_.said("No image map by that name."));
    EXPECT_EQ(prompter_.messages.back().icon, Icon::stop);
    EXPECT_EQ(doc.title, "Untitled");

    // Without Image the open fails: the image cannot be loaded.
    prompter_.messages.clear();
    // With a key holding only a hotspot, reading reports the missing Image, then fails to load an
    // empty image name and keeps no hotspots.
    registry_.set("Bare", "0001", "Rectangle /x 0,0 5,5");
    EXPECT_FALSE(doc.read_map("Bare", prompter_));
    EXPECT_TRUE(prompter_.said("Missing value \"Image\" in registry."));
    EXPECT_TRUE(prompter_.said("Image name is empty."));
    EXPECT_TRUE(doc.hotspots.empty());

    // Default and DefaultDesc missing: each reported, taken as empty, and the map still opens.
    prompter_.messages.clear();
    // With Image present, the missing Default and DefaultDesc are each reported but do not stop
    // the read.
    registry_.set("Bare", "Image", image_);
    ASSERT_TRUE(doc.read_map("Bare", prompter_));
    EXPECT_TRUE(prompter_.said("Missing value \"Default\" in registry."));
    EXPECT_TRUE(prompter_.said("Missing value \"DefaultDesc\" in registry."));
    EXPECT_EQ(prompter_.messages.back().icon, Icon::exclamation);
    EXPECT_EQ(doc.hotspots.size(), 1u);
    EXPECT_EQ(doc.default_url, "");
}

TEST_F(MapStorage, OpeningANameWithAPathOpensTheLastPart) {
    registry_.set("town", "Image", image_);
    registry_.set("town", "Default", "/t.html");
    registry_.set("town", "DefaultDesc", "");
    CSpotdrawDoc doc;
    // Only the part after the last backslash names the map, and it becomes the title.
    ASSERT_TRUE(doc.read_map("C:\\maps\\town", prompter_));
    EXPECT_EQ(doc.title, "town");
    EXPECT_EQ(doc.default_url, "/t.html");

    // The last part of a path is taken with either separator, and the remaining words are joined
    // with a blank, so -r webhost Front Door gives Front Door. In both option cases shown, the
    // option and the word after it stay out of the name. -r alone, or no words at all, gives an
    // empty name.
    EXPECT_EQ(command_line_map_name({"C:\\maps\\town"}), "town");
    EXPECT_EQ(command_line_map_name({"/srv/maps/town"}), "town");
    EXPECT_EQ(command_line_map_name({"-r", "webhost", "Front", "Door"}), "Front Door");
    EXPECT_EQ(command_line_map_name({"town", "/r", "\\\\webhost"}), "town");
    EXPECT_EQ(command_line_map_name({"-r"}), "");
    EXPECT_EQ(command_line_map_name({}), "");
}

TEST_F(MapStorage, SavingAsksAndRefuses) {
    CSpotdrawDoc doc;
    fill(doc);
    // A hotspot without a URL blocks saving.
    doc.hotspots[1]->url.clear();
    // An empty URL on any hotspot refuses the save before the key is created.
    EXPECT_FALSE(doc.write_map("Refused", prompter_));
    EXPECT_TRUE(prompter_.said("One or more hotspots have no assigned URL"));
    EXPECT_FALSE(map_exists("Refused"));
    doc.hotspots[1]->url = "/b.html";

    // No background URL: saved only on Yes.
    doc.default_url.clear();
    // The scripted prompter answers No, so the save is dropped and no key appears.
    prompter_.answers = {Answer::no};
    EXPECT_FALSE(doc.write_map("Refused", prompter_));
    EXPECT_EQ(prompter_.messages.back().buttons, Buttons::yes_no);
    EXPECT_EQ(
        prompter_.messages.back().text,
        "You haven't assigned a background URL. Users who click on the background will see no change in "
        "their browser. Save the document this way?");
    EXPECT_FALSE(map_exists("Refused"));
    // Yes saves, storing the empty background URL as an empty Default value; map_exists finds the
    // name in another case.
    prompter_.answers = {Answer::yes};
    EXPECT_TRUE(doc.write_map("Refused", prompter_));
    EXPECT_TRUE(map_exists("refused"));
    EXPECT_EQ(registry_.value("Refused", "Default"), "");

    // A hotspot the server could not read whole blocks saving.
    doc.default_url = "/d";
    auto poly = std::make_unique<CDrawPoly>(Rect{});
    // A 112-vertex polygon is refused with one message, and the map saved just before keeps its
    // seven values, so the check runs before the key is re-created.
    for (int i = 0; i < 112; ++i)
        poly->add_vertex({i, i % 7});
    poly->url = "/many";
    doc.add_hotspot(std::move(poly));
    prompter_.messages.clear();
    EXPECT_FALSE(doc.write_map("Refused", prompter_));
    EXPECT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(registry_.value_names("Refused").size(), 7u); // the earlier map is untouched
}

TEST_F(MapStorage, FileCommandsAndTheSaveQuestion) {
    CSpotdrawDoc doc;
    int updates = 0;
    // Counts the view updates the commands trigger, checked at the end.
    doc.update_views = [&] { ++updates; };
    fill(doc);
    ASSERT_TRUE(doc.modified);

    // Cancel abandons New; No drops the changes; Yes saves, asking for a name.
    prompter_.answers = {Answer::cancel};
    // fill left the document modified, so on_new first asks about saving; Cancel returns false and
    // keeps both hotspots.
    EXPECT_FALSE(doc.on_new(prompter_));
    EXPECT_EQ(doc.hotspots.size(), 2u);
    prompter_.answers = {Answer::yes};
    prompter_.names = {std::nullopt}; // the name dialog cancelled abandons it too
    // Yes followed by a cancelled name dialog is abandoned the same way.
    EXPECT_FALSE(doc.on_new(prompter_));
    EXPECT_EQ(doc.hotspots.size(), 2u);
    prompter_.answers = {Answer::yes};
    prompter_.names = {std::string("Saved")};
    // Yes with a name saves under Saved, asking in new-name mode, then clears the document back to
    // Untitled.
    EXPECT_TRUE(doc.on_new(prompter_));
    EXPECT_EQ(prompter_.name_modes.back(), NameMode::new_name);
    EXPECT_TRUE(doc.hotspots.empty());
    EXPECT_EQ(doc.title, "Untitled");
    EXPECT_EQ(registry_.value("Saved", "0001"), "Rectangle /a.html 10,20 50,60");

    // Open asks for a name in open mode; Save writes under that name without asking again.
    prompter_.names = {std::string("Saved")};
    // Open asks for the name in open mode and titles the document after the map.
    ASSERT_TRUE(doc.on_open(prompter_));
    EXPECT_EQ(prompter_.name_modes.back(), NameMode::open);
    EXPECT_EQ(doc.title, "Saved");
    doc.hotspots[0]->url = "/changed.html";
    doc.modified = true;
    // on_save writes under the current title, so the count of name requests stays the same.
    size_t asked = prompter_.name_modes.size();
    ASSERT_TRUE(doc.on_save(prompter_));
    EXPECT_EQ(prompter_.name_modes.size(), asked);
    EXPECT_EQ(registry_.value("Saved", "0001"), "Rectangle /changed.html 10,20 50,60");

    // Save As always asks and takes the new name.
    prompter_.names = {std::string("Copy")};
    ASSERT_TRUE(doc.on_save_as(prompter_));
    EXPECT_EQ(doc.title, "Copy");
    EXPECT_TRUE(map_exists("Copy"));

    // Delete removes a map, not the open document.
    prompter_.names = {std::string("Saved")};
    // Deleting Saved leaves the open document's hotspots alone; a second delete of the same name
    // fails with its message.
    EXPECT_TRUE(doc.on_delete(prompter_));
    EXPECT_FALSE(map_exists("Saved"));
    EXPECT_EQ(doc.hotspots.size(), 2u);
    prompter_.names = {std::string("Saved")};
    EXPECT_FALSE(doc.on_delete(prompter_));
    EXPECT_TRUE(prompter_.said("Failed to delete registry key."));
    EXPECT_GT(updates, 0);

    // Only Copy is left, because Saved was deleted.
    EXPECT_EQ(list_map_names(&prompter_), (std::vector<std::string>{"Copy"}));
}

TEST_F(MapStorage, MapNameListIsSortedAndReportsAMissingKey) {
    // Empty Image values are enough here, since listing and map_exists look only at the keys.
    registry_.set("beta", "Image", "");
    registry_.set("Alpha", "Image", "");
    registry_.set("gamma", "Image", "");
    // Names come back sorted; map_exists ignores case and finds nothing for an empty name.
    EXPECT_EQ(list_map_names(&prompter_), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_TRUE(map_exists("ALPHA"));
    EXPECT_FALSE(map_exists(""));

    // Removing the whole IMAGEMAPS_KEY makes listing fail with an empty list and a stop-icon
    // message.
    portico::registry::Key root;
    portico::registry::open_local_machine(root);
    portico::registry::delete_tree(root, IMAGEMAPS_KEY);
    EXPECT_TRUE(list_map_names(&prompter_).empty());
    EXPECT_TRUE(prompter_.said("Failed to open ImageMaps key."));
    EXPECT_EQ(prompter_.messages.back().icon, Icon::stop);
}

TEST_F(MapStorage, StatusReadOut) {
    CSpotdrawDoc doc;
    fill(doc);
    // Covers 12,22 to 20,30 inside the first rectangle and has no URL.
    auto top = std::make_unique<CDrawRect>(Rect{12, 22, 20, 30}, 0); // over the first rectangle
    doc.add_hotspot(std::move(top));
    // status_text pairs the URL text under the point with its coordinates; (11, 21) lies only in
    // the first rectangle.
    EXPECT_EQ(doc.status_text({11, 21}), (std::pair<std::string, std::string>{"/a.html", "X=11, Y=21"}));
    EXPECT_EQ(doc.status_text({12, 22}).first, "NO ASSIGNED URL"); // the one drawn last
    // (60, 40) misses both hotspots, so the background URL shows; without one, the text says there
    // is none.
    EXPECT_EQ(doc.status_text({60, 40}).first, "/wall.html");
    doc.default_url.clear();
    EXPECT_EQ(doc.status_text({60, 40}).first, "NO BACKGROUND URL");
    // x = 64, y = 48 and x = -1 lie outside the 64 × 48 image and give two empty texts.
    EXPECT_EQ(doc.status_text({64, 40}), (std::pair<std::string, std::string>{})); // beyond the right edge
    EXPECT_EQ(doc.status_text({0, 48}), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(doc.status_text({-1, 0}), (std::pair<std::string, std::string>{}));
}

} // namespace
