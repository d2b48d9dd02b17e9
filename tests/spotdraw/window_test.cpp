// window_test.cpp -- the editor's windows on the offscreen platform: the real view driven with mouse
// events against a real registry file, the name and property dialogs, the clipboard between two
// frames, and pictures of the frame and its dialogs.
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "dialog.h"
#include "exceptions.h"
#include "mainframe.h"
#include "mapnamedialog.h"
#include "messagebox.h"
#include "screens.h"
#include "test_support.h"

using namespace spotdraw;
namespace ui = portico::ui;

namespace {

// Builds a mouse event whose local position is `p` and whose global position is mapped through the
// widget, then delivers it with sendEvent, so the handler has run before send returns and a test
// can check the editor's state on the very next line.
void send(QWidget* widget, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held,
          Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QMouseEvent event(type, QPointF(p), widget->mapToGlobal(QPointF(p)), button, held, keys);
    QApplication::sendEvent(widget, &event);
}

// Drives one viewport with synthetic events; every gesture starts with a move to its point, so any
// hover tracking in the view sees the position before the buttons change.
struct Mouse {
    QWidget* viewport;
    void move(QPoint p, Qt::MouseButtons held = Qt::NoButton, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        send(viewport, QEvent::MouseMove, p, Qt::NoButton, held, keys);
    }
    // `held` is LeftButton on the press and NoButton on the release, because it describes the
    // buttons down after each event; the modifiers go on all three events so a Ctrl or Shift click
    // is seen on the press as well.
    void click(QPoint p, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        move(p, Qt::NoButton, keys);
        send(viewport, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, keys);
        send(viewport, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, keys);
    }
    // As Qt delivers a double-click: a press and a release, then a press with the double-click.
    void double_click(QPoint p) {
        click(p);
        // The last vertex therefore gets two presses and a double-click at one point; the polygon
        // test still expects exactly three vertices after double_click at (35,140), so those
        // events must not add it twice.
        send(viewport, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        send(viewport, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        send(viewport, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }
    void right_click(QPoint p) {
        move(p);
        send(viewport, QEvent::MouseButtonPress, p, Qt::RightButton, Qt::RightButton);
        send(viewport, QEvent::MouseButtonRelease, p, Qt::RightButton, Qt::NoButton);
    }
    // The move through the midpoint gives the view at least one position between press and
    // release, e.g. (30,40) for a drag from (50,60) to (10,20); the modifiers reach every event,
    // so a Ctrl-drag is Ctrl from the press to the release.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        move(from, Qt::NoButton, keys);
        send(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, keys);
        move((from + to) / 2, Qt::LeftButton, keys);
        move(to, Qt::LeftButton, keys);
        send(viewport, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, keys);
    }
};

// A dialog handler that fills the property dialog (and checks its caption) and presses OK.
std::function<void(QDialog&)> properties(const QString& caption, const QString& url,
                                         const QString& description = {}, const char* screen = nullptr) {
    // Captures by value because the handler runs later, when the dialog opens, after this function
    // has returned; a failing QCOMPARE returns from the lambda early, so the dialog is then not
    // accepted.
    return [=](QDialog& dialog) {
        QCOMPARE(dialog.objectName(), QString("HotspotPropertiesDialog"));
        QCOMPARE(dialog.windowTitle(), caption);
        dialog.findChild<QLineEdit*>("url")->setText(url);
        // An empty description leaves the field as the dialog filled it.
        if (!description.isEmpty())
            dialog.findChild<QPlainTextEdit*>("description")->setPlainText(description);
        // Only the picture test passes a screen name; the shot is taken after the fields are
        // filled and before the dialog closes.
        if (screen) ui::save_screen(dialog, "spotdraw", screen);
        dialog.accept();
    };
}

// Clicks the dialog's own OK button rather than calling accept(), so whatever the dialog does on
// OK still runs, such as the replace and delete questions checked in name_dialog_modes.
std::function<void(QDialog&)> name_dialog(const QString& caption, const QString& name) {
    return [=](QDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), caption);
        dialog.findChild<QLineEdit*>("name")->setText(name);
        dialog.findChild<QPushButton*>("ok")->click();
    };
}

// A 240 x 160 picture of colour bands.
std::string picture_bmp() {
    // 256 palette entries with red 3i mod 256, green (128+i) mod 256 and blue 255-i; for i = 96
    // that is 0x20E09F.
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 256; ++i)
        colours.push_back(((i * 3) % 256) << 16 | ((128 + i) % 256) << 8 | (255 - i));
    std::vector<std::vector<uint8_t>> rows(160, std::vector<uint8_t>(240));
    // Only indexes 96 to 159 are used: bands 8 pixels wide that shift every 3 rows; at x=20, y=30
    // the index is (2 + 10) % 64 + 96 = 108.
    for (size_t y = 0; y < 160; ++y)
        for (size_t x = 0; x < 240; ++x)
            rows[y][x] = static_cast<uint8_t>((x / 8 + y / 3) % 64 + 96);
    // 240 wide, which load_picture checks as the document's image_width after loading.
    return test::make_bmp(240, 160, 8, rows, colours);
}

} // namespace

// QtTest calls init before and cleanup after each private slot, so every test has its own registry
// file, its own picture and an empty clipboard.
class SpotdrawWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempRegistry> registry_;
    // The path of the BMP written by init into the temporary directory; it is what the
    // select-image dialog picks and what a saved map stores as "Image".
    std::string image_;

    // Queues the handlers in the order the dialogs open: the file dialog first, then the
    // background properties; an empty `unexpected` afterwards shows that no dialog opened without
    // a handler.
    void load_picture(CMainFrame& frame, const QString& background_url) {
        ui::DialogDriver dialogs;
        dialogs.handlers.push_back([this](QDialog& dialog) {
            QCOMPARE(dialog.objectName(), QString("SelectImageDialog"));
            QCOMPARE(dialog.windowTitle(), QString("Select Image to Map"));
            // The cast relies on the select-image dialog being a QFileDialog.
            static_cast<QFileDialog&>(dialog).selectFile(QString::fromStdString(image_));
            dialog.accept();
        });
        dialogs.handlers.push_back(properties("Background Properties", background_url, "the picture"));
        frame.action("edit_select_image")->trigger();
        QVERIFY(dialogs.unexpected.empty());
        // The width and default URL confirm that the picture was read and the background dialog's
        // answer was kept.
        QCOMPARE(frame.document().image_width, 240);
        QCOMPARE(frame.document().default_url, background_url.toStdString());
    }

  private slots:
    // A fresh registry for each test keeps maps saved by one test out of the next.
    void init() {
        registry_ = std::make_unique<test::TempRegistry>();
        image_ = (registry_->dir() / "picture.bmp").string();
        test::write_file(image_, picture_bmp());
        // Cleared so a paste format left by one test cannot enable Paste in another; the clipboard
        // test checks that Paste is enabled in a new frame.
        QApplication::clipboard()->clear();
    }
    // Destroying the TempRegistry before the next init gives the next test a new directory.
    void cleanup() { registry_.reset(); }

    void drawing_and_saving_through_the_view() {
        CMainFrame frame;
        frame.show();
        load_picture(frame, "");
        Mouse mouse{frame.view().viewport()};
        ui::DialogDriver dialogs;
        ui::MessageBoxRecorder boxes;

        // A rectangle drawn from bottom-right to top-left opens its properties at once.
        dialogs.handlers.push_back(properties("Rectangle Properties", "/a.html", "the knocker"));
        frame.action("tool_rectangle")->trigger();
        // Dragged towards the top left, yet the saved text later reads "10,20 50,60", so the
        // stored rectangle is normalised.
        mouse.drag({50, 60}, {10, 20});
        // After one shape the tool goes back to Select.
        QVERIFY(frame.action("tool_select")->isChecked());

        // A polygon closed on its first vertex asks nothing and stays without URL (hatched).
        frame.action("tool_polygon")->trigger();
        mouse.click({100, 10});
        mouse.move({130, 10}, Qt::NoButton);
        mouse.click({130, 10});
        mouse.move({115, 35}, Qt::NoButton);
        mouse.click({115, 35});
        mouse.move({100, 10}, Qt::NoButton);
        // Clicking the first vertex again closes the triangle; no handler is queued here, and the
        // two spaces in the registry text below stand for the empty URL between the kind and the
        // points.
        mouse.click({100, 10});
        auto& doc = frame.document();
        QCOMPARE(doc.hotspots.size(), size_t(2));
        QCOMPARE(doc.hotspots[1]->registry_text(), std::string("Polygon  100,10 130,10 115,35"));
        // R2_COPYPEN while the hotspot has no URL; it becomes R2_NOT once a URL is set through the
        // properties dialog.
        QCOMPARE(doc.hotspots[1]->draw_mode, R2_COPYPEN);

        // Saving asks for a name, then the background question (No abandons); then the hotspot
        // without URL blocks it.
        dialogs.handlers.push_back(name_dialog("New Map's Name?", "Front Door"));
        // Answers the background question on the first save; No ends it, so the name handler is
        // used up and nothing is written.
        boxes.answers = {ui::Answer::No};
        frame.action("file_save")->trigger();
        // Exactly one box, the YesNo background question, carrying the application title set in
        // main.
        QCOMPARE(boxes.shown.size(), size_t(1));
        QVERIFY(boxes.shown[0].buttons == ui::Buttons::YesNo);
        QCOMPARE(boxes.shown[0].caption, std::string("Portico Image Map Editor"));
        // A second name handler is needed, because each save of an unnamed map opens the name
        // dialog again.
        dialogs.handlers.push_back(name_dialog("New Map's Name?", "Front Door"));
        boxes.answers = {ui::Answer::Yes};
        frame.action("file_save")->trigger();
        // Yes gets past the background question, and then the hotspot without a URL stops the save
        // before the map is written.
        QCOMPARE(boxes.last_text(), std::string("One or more hotspots have no assigned URL"));
        QVERIFY(!map_exists("Front Door"));

        // A right click on the polygon opens its properties; now the map saves.
        dialogs.handlers.push_back(properties("Polygon Properties", "/b.html", "the mat"));
        // (115,20) lies inside the triangle (100,10), (130,10), (115,35); the right click opens
        // the properties that the queued handler fills.
        mouse.right_click({115, 20});
        QCOMPARE(doc.hotspots[1]->draw_mode, R2_NOT);
        // The background URL is set on the document directly, not through a dialog.
        frame.document().default_url = "/wall.html";
        dialogs.handlers.push_back(name_dialog("New Map's Name?", "Front Door"));
        frame.action("file_save")->trigger();
        QVERIFY(dialogs.unexpected.empty());
        // Each hotspot is saved under a four-digit index in document order, and its description
        // under the same index with a D in front.
        QCOMPARE(registry_->value("Front Door", "0001"), std::string("Rectangle /a.html 10,20 50,60"));
        QCOMPARE(registry_->value("Front Door", "D0001"), std::string("the knocker"));
        QCOMPARE(registry_->value("Front Door", "0002"), std::string("Polygon /b.html 100,10 130,10 115,35"));
        QCOMPARE(registry_->value("Front Door", "D0002"), std::string("the mat"));
        QCOMPARE(registry_->value("Front Door", "Image"), image_);
        QCOMPARE(frame.windowTitle(), QString("Front Door - Image Map Editor"));
        // Save is disabled after a successful save until the map is changed again.
        QVERIFY(!frame.action("file_save")->isEnabled());
    }

    void polygon_finished_by_double_click_and_ellipse_hits() {
        CMainFrame frame;
        frame.show();
        load_picture(frame, "/wall.html");
        Mouse mouse{frame.view().viewport()};
        ui::DialogDriver dialogs;
        dialogs.handlers.push_back(properties("Polygon Properties", "/p.html"));
        frame.action("tool_polygon")->trigger();
        mouse.click({10, 100});
        mouse.move({60, 100});
        mouse.click({60, 100});
        mouse.move({35, 140});
        // The double-click finishes the polygon with the vertex it lands on, and the properties
        // handler queued above then runs.
        mouse.double_click({35, 140});
        auto& doc = frame.document();
        QCOMPARE(doc.hotspots.size(), size_t(1));
        QCOMPARE(static_cast<CDrawPoly&>(*doc.hotspots[0]).vertices,
                 (std::vector<Point>{{10, 100}, {60, 100}, {35, 140}}));
        QVERIFY(frame.action("tool_select")->isChecked());

        // The ellipse is hit inside its curve only; the status bar tells which URL a click reaches.
        dialogs.handlers.push_back(properties("Ellipse Properties", "/e.html"));
        frame.action("tool_ellipse")->trigger();
        // The ellipse's box runs from (100,20) to (180,60): centre (140,40), radii 40 and 20.
        mouse.drag({100, 20}, {180, 60});
        QVERIFY(dialogs.unexpected.empty());
        // (200,150) is outside both hotspots, so this click leaves nothing selected.
        mouse.click({200, 150}); // clear the selection
        // (101,21) is inside the box but outside the curve: (39/40)^2 + (19/20)^2 is about 1.85,
        // more than 1, so the pane shows the background URL.
        mouse.move({101, 21});
        QCOMPARE(frame.url_pane()->text(), QString("/wall.html"));
        QCOMPARE(frame.position_pane()->text(), QString("X=101, Y=21"));
        mouse.click({101, 21});
        QVERIFY(frame.view().editor().selection.empty());
        // The centre of the ellipse, which is inside the curve.
        mouse.move({140, 40});
        QCOMPARE(frame.url_pane()->text(), QString("/e.html"));
        mouse.click({140, 40});
        QCOMPARE(frame.view().editor().selection.size(), size_t(1));
        // The move cursor shows over the selected ellipse's box, even outside the curve.
        mouse.move({102, 22});
        // Once the ellipse is selected the test expects the move cursor over its whole box, unlike
        // the hit test above.
        QCOMPARE(frame.view().viewport()->cursor().shape(), Qt::SizeAllCursor);
        // The picture's columns are 0 to 239, so x = 240 lies outside it and both panes are
        // emptied.
        mouse.move({240, 40}); // beyond the right edge
        QCOMPARE(frame.url_pane()->text(), QString());
        QCOMPARE(frame.position_pane()->text(), QString());
        // (30,110) lies inside the triangle (10,100), (60,100), (35,140) drawn at the start.
        mouse.move({30, 110});
        QCOMPARE(frame.url_pane()->text(), QString("/p.html"));
    }

    void ctrl_drag_copies_and_paste_reaches_another_editor() {
        CMainFrame frame;
        frame.show();
        load_picture(frame, "/wall.html");
        Mouse mouse{frame.view().viewport()};
        ui::DialogDriver dialogs;
        dialogs.handlers.push_back(properties("Rectangle Properties", "/r.html"));
        frame.action("tool_rectangle")->trigger();
        // A rectangle from (10,10) to (40,30); the next click selects it.
        mouse.drag({10, 10}, {40, 30});
        mouse.click({20, 20});
        // A Ctrl-drag by (100,60) moves the hotspot at index 0 to (110,70)-(140,90) and adds a
        // copy at the old place at the end of the list.
        mouse.drag({20, 20}, {120, 80}, Qt::ControlModifier);
        auto& doc = frame.document();
        QCOMPARE(doc.hotspots.size(), size_t(2));
        QCOMPARE(doc.hotspots[1]->position.normalised(), (Rect{10, 10, 40, 30})); // the copy stays
        QCOMPARE(doc.hotspots[0]->position.normalised(), (Rect{110, 70, 140, 90}));

        frame.action("edit_select_all")->trigger();
        QVERIFY(frame.action("edit_copy")->isEnabled());
        frame.action("edit_copy")->trigger();
        // The copy is put on the clipboard under the "WWW ImageMap Editor" format.
        QVERIFY(QApplication::clipboard()->mimeData()->hasFormat("WWW ImageMap Editor"));

        // A second frame in the same process shares the application clipboard; Paste is enabled in
        // it because that format is there.
        CMainFrame other;
        other.show();
        QVERIFY(other.action("edit_paste")->isEnabled());
        other.action("edit_paste")->trigger();
        // The pasted hotspots keep their order: the first is the moved rectangle, with its URL and
        // coordinates unchanged.
        QCOMPARE(other.document().hotspots.size(), size_t(2));
        QCOMPARE(other.document().hotspots[0]->registry_text(),
                 std::string("Rectangle /r.html 110,70 140,90"));
        // The pasted hotspots become the selection, and the document counts as changed.
        QCOMPARE(other.view().editor().selection.size(), size_t(2));
        QVERIFY(other.document().modified);

        // Cut takes them from the first editor; Delete empties the other.
        frame.action("edit_cut")->trigger();
        QVERIFY(doc.hotspots.empty());
        QVERIFY(!frame.action("edit_cut")->isEnabled());
        other.action("edit_delete")->trigger();
        QVERIFY(other.document().hotspots.empty());
    }

    void name_dialog_modes() {
        // The maps are seeded straight into the registry file, so the dialogs list what is on disk
        // and not what a frame has saved.
        registry_->set("Town", "Image", image_);
        registry_->set("Town", "Default", "/t.html");
        registry_->set("Town", "DefaultDesc", "");
        registry_->set("alpha", "Image", image_);
        CMainFrame frame;
        frame.show();
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver dialogs;

        // New name: the list is disabled; an existing name in other case asks to replace; No stays.
        dialogs.handlers.push_back([&](QDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("New Map's Name?"));
            QVERIFY(!dialog.findChild<QListWidget*>("maps")->isEnabled());
            auto* ok = dialog.findChild<QPushButton*>("ok");
            QVERIFY(!ok->isEnabled()); // no empty name
            // "TOWN" differs from "Town" only in case, and it still counts as an existing map.
            dialog.findChild<QLineEdit*>("name")->setText("TOWN");
            ui::save_screen(dialog, "spotdraw", "new-name");
            // The answer is set before the click, because the replace question is asked while the
            // OK click is being handled.
            boxes.answers = {ui::Answer::No};
            ok->click();
            QCOMPARE(boxes.last_text(),
                     std::string("A map with this name already exists. Do you want to replace it?"));
            QVERIFY(boxes.shown.back().icon == ui::Icon::Question);
            // No keeps the name dialog open; the second click, answered Yes, closes it, and the
            // name comes back as typed.
            QVERIFY(dialog.isVisible());
            boxes.answers = {ui::Answer::Yes};
            ok->click();
        });
        // map_name runs the dialog modally, and the handler above runs inside this call.
        QCOMPARE(frame.prompter().map_name(NameMode::new_name), std::optional<std::string>("TOWN"));

        // Open: the sorted list; a selection fills the field, a double-click confirms.
        dialogs.handlers.push_back([&](QDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("Open Which Map?"));
            auto* maps = dialog.findChild<QListWidget*>("maps");
            // "alpha" comes before "Town" although 'T' sorts before 'a' in plain byte order, so
            // the list is not sorted byte by byte.
            QCOMPARE(maps->count(), 2);
            QCOMPARE(maps->item(0)->text(), QString("alpha"));
            maps->setCurrentRow(1);
            QCOMPARE(dialog.findChild<QLineEdit*>("name")->text(), QString("Town"));
            ui::save_screen(dialog, "spotdraw", "open");
            // Emitting the signal directly stands for a double-click on the item and confirms the
            // dialog.
            emit maps->itemDoubleClicked(maps->item(1));
        });
        QCOMPARE(frame.prompter().map_name(NameMode::open), std::optional<std::string>("Town"));

        // Delete: asks to be sure; No keeps the dialog, Cancel returns nothing.
        dialogs.handlers.push_back([&](QDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("Map to Delete?"));
            dialog.findChild<QListWidget*>("maps")->setCurrentRow(0);
            ui::save_screen(dialog, "spotdraw", "delete");
            boxes.answers = {ui::Answer::No};
            dialog.findChild<QPushButton*>("ok")->click();
            QCOMPARE(boxes.last_text(),
                     std::string("This will permanently delete this image map. Are you sure?"));
            QVERIFY(dialog.isVisible());
            // Rejecting the dialog makes map_name return no name.
            dialog.reject();
        });
        QCOMPARE(frame.prompter().map_name(NameMode::remove), std::optional<std::string>());
        QVERIFY(dialogs.unexpected.empty());

        // The file commands use them: Delete removes alpha; opening "C:\maps\town" opens Town.
        boxes.answers = {ui::Answer::Yes};
        dialogs.handlers.push_back(name_dialog("Map to Delete?", "alpha"));
        frame.action("file_delete")->trigger();
        QVERIFY(!map_exists("alpha"));
        // The map is stored as "Town", yet the name from this command line opens it, reading its
        // default URL, while the title keeps the lower-case "town".
        frame.open_from_command_line(command_line_map_name({"-r", "webhost", "C:\\maps\\town"}));
        QCOMPARE(frame.windowTitle(), QString("town - Image Map Editor"));
        QCOMPARE(frame.document().default_url, std::string("/t.html"));
        // An unknown name shows a message and leaves the frame with an untitled document.
        frame.open_from_command_line("Nowhere");
        QCOMPARE(boxes.last_text(), std::string("No image map by that name."));
        QCOMPARE(frame.windowTitle(), QString("Untitled - Image Map Editor"));
    }

    void dragging_paints_the_hotspot_at_its_new_place() {
        CMainFrame frame;
        frame.show();
        load_picture(frame, "/wall.html");
        auto& doc = frame.document();
        auto rect = std::make_unique<CDrawRect>(Rect{20, 20, 60, 60}, 0);
        rect->url = "/r.html";
        doc.add_hotspot(std::move(rect));
        auto other = std::make_unique<CDrawRect>(Rect{150, 100, 200, 140}, 1);
        other->url = "/o.html";
        doc.add_hotspot(std::move(other));
        // The hotspots are added to the document directly, so the view has to be told before it
        // paints them.
        frame.view().document_changed(true);
        QWidget* viewport = frame.view().viewport();
        // A pixel of the frame inverts the picture under it; elsewhere the picture shows as it is. (The
        // points are clear of the trackers, which invert again.)
        auto inverted = [&](int x, int y) {
            // grab() renders the viewport into a pixmap, so the check sees what the view paints,
            // not the document's data.
            QImage shot = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
            uint32_t picture = doc.image.pixel_rgb(x, y) & 0xFFFFFF;
            uint32_t shown = shot.pixel(x, y) & 0xFFFFFF;
            if (shown == (~picture & 0xFFFFFF)) return 1;
            return shown == picture ? 0 : -1;
        };
        // (20,30) is on the rectangle's left edge, away from its corners; (70,30) is outside it.
        QCOMPARE(inverted(20, 30), 1);
        QCOMPARE(inverted(70, 30), 0);

        Mouse mouse{viewport};
        // The first click selects the rectangle; the next press starts a drag that is only
        // released further down.
        mouse.click({40, 40});
        send(viewport, QEvent::MouseButtonPress, {40, 40}, Qt::LeftButton, Qt::LeftButton);
        mouse.move({65, 40}, Qt::LeftButton);
        // After moving 50 pixels to the right, the rectangle's left edge is at x = 20 + 50 = 70.
        mouse.move({90, 40}, Qt::LeftButton);
        // Mid-drag the view paints from its layer: the hotspot at its new place, none at the old.
        QCOMPARE(inverted(70, 30), 1);
        QCOMPARE(inverted(20, 30), 0);
        // x = 151 is next to the other rectangle's left edge at x = 150.
        QCOMPARE(inverted(151, 120), 1); // the other hotspot, drawn from the layer
        QCOMPARE(inverted(175, 120), 0); // inside it, away from its outline
        send(viewport, QEvent::MouseButtonRelease, {90, 40}, Qt::LeftButton, Qt::NoButton);
        // After the release the document holds the moved position, (70,20)-(110,60).
        QCOMPARE(doc.hotspots[0]->position.normalised(), (Rect{70, 20, 110, 60}));
        QCOMPARE(inverted(70, 30), 1);
        QCOMPARE(inverted(20, 30), 0);
    }

    void closing_asks_to_save_a_changed_map() {
        CMainFrame frame;
        frame.show();
        ui::MessageBoxRecorder boxes;
        frame.document().modified = true;
        // Cancel keeps the window open, so close() returns false; No then lets it close without
        // saving.
        boxes.answers = {ui::Answer::Cancel};
        QVERIFY(!frame.close());
        QCOMPARE(boxes.last_text(), std::string("Save changes to this map?"));
        QVERIFY(boxes.shown.back().buttons == ui::Buttons::YesNoCancel);
        boxes.answers = {ui::Answer::No};
        QVERIFY(frame.close());
    }

    void help_opens_the_shipped_page() {
        // The browser is a script that writes down what it was given.
        QTemporaryDir dir;
        const QString out = dir.filePath("opened.txt");
        const QString browser = dir.filePath("browser.sh");
        QFile script(browser);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes its arguments one per line to a side file and then renames it, so the
        // file the test waits for appears complete at once.
        script.write(
            ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".new' && mv '" + out + ".new' '" + out + "'\n")
                .toUtf8());
        script.close();
        // The owner's execute bit lets the help command run the script.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PORTICO_HELP_COMMAND", browser.toLocal8Bit());
        CMainFrame frame;
        ui::MessageBoxRecorder boxes;
        frame.action("help_using")->trigger();
        // The test waits up to 20 seconds for the file, since the browser runs as a separate
        // process.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 20000);
        QFile opened(out);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        const QString url = QString::fromUtf8(opened.readAll()).trimmed();
        QVERIFY2(url.endsWith("/spotdraw.html#using-help"), qPrintable(url));
        QVERIFY(boxes.shown.empty());
        // The URL is a file URL, and the page it names must contain the anchor given after the
        // '#'.
        QFile page(QUrl(url).toLocalFile());
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(page.readAll().contains("id=\"using-help\""));
        // Unset so that the tests after this one run without the script as their help command.
        qunsetenv("PORTICO_HELP_COMMAND");
    }

    void pictures_of_the_frame_and_the_property_dialog() {
        CMainFrame frame;
        frame.show();
        load_picture(frame, "/wall.html");
        auto& doc = frame.document();
        // Each hotspot gets its URL and its marks before it is added, as the view draws them from
        // those.
        auto add = [&](std::unique_ptr<CDrawObj> hotspot, const char* url) {
            hotspot->url = url;
            hotspot->set_marks_from_url();
            doc.add_hotspot(std::move(hotspot));
        };
        add(std::make_unique<CDrawRect>(Rect{12, 14, 80, 60}, 0), "/door.html");
        add(std::make_unique<CDrawRect>(Rect{100, 20, 200, 70}, 1), "/window.html");
        // The polygon starts from an empty rectangle and receives its four vertices one by one.
        auto poly = std::make_unique<CDrawPoly>(Rect{});
        for (Point p : {Point{30, 90}, Point{110, 85}, Point{90, 150}, Point{20, 140}})
            poly->add_vertex(p);
        add(std::move(poly), "/garden.html");
        add(std::make_unique<CDrawRect>(Rect{150, 100, 220, 150}, 0), ""); // no URL yet: hatched
        frame.view().document_changed(true);
        // Selects the hotspot at index 1, the one with "/window.html", so the picture shows its
        // trackers.
        frame.view().editor().select(doc.hotspots[1].get(), false);
        Mouse mouse{frame.view().viewport()};
        // (150,45) lies inside (100,20)-(200,70), so the URL pane shows that hotspot's URL.
        mouse.move({150, 45});
        QCOMPARE(frame.url_pane()->text(), QString("/window.html"));
        // Passes when the screenshot was written or when PORTICO_SCREENS_DIR is unset; only with
        // the variable set must save_screen return a path.
        QVERIFY(!ui::save_screen(frame, "spotdraw", "frame").empty() ||
                qgetenv("PORTICO_SCREENS_DIR").isEmpty());

        ui::DialogDriver dialogs;
        dialogs.handlers.push_back(properties("Ellipse Properties", "/window.html",
                                              "The bay window\nof the front room", "properties"));
        QVERIFY(frame.action("edit_properties")->isEnabled());
        frame.action("edit_properties")->trigger();
        // The two-line description reaches the hotspot with its line break kept.
        QCOMPARE(doc.hotspots[1]->description, std::string("The bay window\nof the front room"));
        QVERIFY(dialogs.unexpected.empty());
    }
};

int main(int argc, char** argv) {
    // The application object is made before the test object; the title set next is the caption the
    // message boxes carry, checked in the first test.
    ui::Application app(argc, argv);
    ui::set_app_title("Portico Image Map Editor");
    SpotdrawWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
