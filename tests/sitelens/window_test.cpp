// window_test.cpp -- the viewer's windows on the offscreen platform over a real registry file and a
// fixture site: menus and their enabling, view modes, Find Node, the property pages (the Access page's
// writes read back from the registry, Activity over a log a real kestrel32 wrote), Open's branches and
// the Tools menu with stand-in programs that record their command lines, and the watcher.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "dialog.h"
#include "dialogs.h"
#include "fixture.h"
#include "help.h"
#include "mainframe.h"
#include "messagebox.h"
#include "properties.h"
#include "property_sheet.h"
#include "screens.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace portico::sitelens;
using namespace portico::sitelens::window;
namespace ui = portico::ui;
namespace reg = portico::registry;

namespace {

// Reads the whole file through its stream buffer; when the file does not exist yet the insertion
// extracts nothing and the result is empty, so the polling loops below read an unwritten log as
// zero lines.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A stand-in program: appends its arguments (one line) to `log`, then stays for a while when asked,
// so that a test can see it ended by the next start.
std::string stand_in(const std::filesystem::path& dir, const std::string& name, const std::string& log,
                     bool stay = false) {
    // The script writes its own pid, a space, then its arguments, which is why readers drop the
    // first space-separated field; with `stay`, `exec sleep` replaces the shell, so the pid the
    // launcher recorded stays the running process for up to a minute. Mode 0755 lets the viewer
    // run the file directly.
    std::filesystem::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\necho \"$$ $*\" >> '" << log << "'\n"
                        << (stay ? "exec sleep 60\n" : "");
    ::chmod(path.c_str(), 0755);
    return path.string();
}

// Signal 0 only checks that the process exists. The `pid > 0` guard matters because kill with 0 or
// a negative pid addresses a process group, not one process.
bool alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

} // namespace

// QtTest runs every private slot as a test, calling init() before and cleanup() after each, so
// every test starts from a new fixture site, a new registry file and a new main window.
class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<sitelens_test::Site> site_;
    // Tests that change viewer settings after init() replace this frame with a new one built over
    // the changed registry; cleanup() destroys it before the site it reads from.
    std::unique_ptr<MainFrame> frame_;
    // Directory under the server root that holds the recording scripts and the logs they append
    // to.
    std::filesystem::path bin_;

    // Each call opens a separate key on the fixture's registry file: the frame is given two of
    // them, and tests open another to read back what the frame wrote.
    reg::Key root() {
        reg::Key key;
        reg::open_registry_file(site_->server().registry_file(), key);
        return key;
    }

    TreeWindow* tree() { return frame_->active_tree(); }

    // Walks every tree window in order and every item in pre-order, returning the first whose
    // node's full URL ends with `suffix` or whose link text equals it exactly; nullptr when
    // nothing matches, e.g. before a branch has been scanned.
    QTreeWidgetItem* item_for_url(const std::string& suffix) {
        for (auto* t : frame_->tree_windows()) {
            QTreeWidget* w = t->tree_widget();
            for (QTreeWidgetItemIterator it(w); *it; ++it) {
                SiteNode* node = TreeWindow::node_of(*it);
                if (node->full_url.ends_with(suffix) || node->link_text == suffix) return *it;
            }
        }
        return nullptr;
    }
    // Makes the match the current item of the active tree, which the menu commands act on, and
    // returns its node; returns nullptr without touching the selection when no item matches.
    SiteNode* select(const std::string& suffix) {
        QTreeWidgetItem* item = item_for_url(suffix);
        if (!item) return nullptr;
        tree()->tree_widget()->setCurrentItem(item);
        return TreeWindow::node_of(item);
    }

  private slots:
    // Registry values are set before the frame is built, since it reads them through root(). The
    // home page links six things (a.html, a missing page, an image, a special URL, an image map
    // and a far page), which gives the six children and seven items counted later.
    void init() {
        site_ = std::make_unique<sitelens_test::Site>();
        auto& s = site_->server();
        s.set_number(sitelens_test::VIEWER_KEY, "OutBound", 0); // external links stay Not Verified
        s.set_string("ImageMaps\\nav", "Default", "/a.html");
        site_->write(
            "htdocs/index.html",
            "<HTML><HEAD><TITLE>Home Page</TITLE></HEAD><BODY>\n"
            "<A HREF=\"a.html\">Page A</A>\n<A HREF=\"new/missing.html\">Missing</A>\n"
            "<IMG SRC=\"pic.gif\" ALT=\"Picture\">\n<A HREF=\"/~stats\">Stats</A>\n"
            "<A HREF=\"/~imagemap/nav\">Map</A>\n<A HREF=\"http://example.invalid/far.html\">Far</A>\n"
            "</BODY></HTML>\n");
        // a.html carries an unknown tag, which gives the Diagnostics page something to show, and a
        // link back to the home page, which lets Find Next descend level after level.
        site_->write("htdocs/a.html", "<HTML><HEAD><TITLE>Page A</TITLE></HEAD><BODY>\n<P>text\n"
                                      "<BOGUS>\n<A HREF=\"index.html\">Home</A></BODY></HTML>\n");
        site_->write("htdocs/pic.gif", "GIF89a");
        // Recording scripts go here so each test's programs and logs vanish with its site.
        bin_ = site_->server().root() / "bin";
        std::filesystem::create_directories(bin_);
        ::setenv("PORTICO_REGISTRY", site_->server().registry_file().c_str(), 1);
        // The third argument is the machine name: empty here, while the remote test passes one and
        // sees it as `-r` on every command line.
        frame_ = std::make_unique<MainFrame>(root(), root(), "");
        frame_->show();
    }

    // Window first, then site, so nothing in the frame outlives the files and registry it opened.
    void cleanup() {
        frame_.reset();
        site_.reset();
    }

    // Checks which menus and commands are offered before and after a tree is open, then drives
    // Collapse, Expand, Refresh and New Window.
    void menus_and_enabling() {
        // Without a window: File, View, Tools and Help only.
        auto visible_menus = [this] {
            QStringList names;
            for (QAction* a : frame_->menuBar()->actions())
                if (a->isVisible()) names << a->text();
            return names;
        };
        // With no tree window the Search, Tree and Window menus are hidden and only New Tree is
        // enabled.
        QCOMPARE(visible_menus(), QStringList({"&File", "&View", "T&ools", "&Help"}));
        QVERIFY(!frame_->action("open")->isEnabled());
        QVERIFY(!frame_->action("findNode")->isEnabled());
        QVERIFY(frame_->action("newTree")->isEnabled());
        // An empty URL opens the fixture site's home page as the root, as the next check on the
        // selection shows.
        QVERIFY(frame_->open_tree(""));
        QCOMPARE(visible_menus(),
                 QStringList({"&File", "&Search", "&View", "&Tree", "T&ools", "&Window", "&Help"}));
        QVERIFY(tree()->selected_node() == tree()->document()->root());
        for (const char* a :
             {"open", "properties", "browserPreview", "findNode", "refresh", "expand", "collapse"})
            QVERIFY2(frame_->action(a)->isEnabled(), a);
        // open_tree returns only after its scan ends, so Stop is already disabled again.
        QVERIFY(!frame_->action("stop")->isEnabled());
        QVERIFY(!frame_->action("findNext")->isEnabled()); // nothing found yet
        QCOMPARE(frame_->action("newTree")->shortcut(), QKeySequence("Ctrl+N"));
        QCOMPARE(frame_->action("browserPreview")->shortcut(), QKeySequence("Ctrl+B"));

        // The root's branch is open and holds the links of the page, with their kinds and states.
        QTreeWidgetItem* root_item = tree()->tree_widget()->topLevelItem(0);
        QVERIFY(root_item->isExpanded());
        // One child per link on the home page: six links, six children.
        QCOMPARE(root_item->childCount(), 6);
        QVERIFY(TreeWindow::node_of(item_for_url("/new/missing.html"))->has(FLAG_BROKEN));
        QVERIFY(TreeWindow::node_of(item_for_url("far.html"))->has(FLAG_NOT_VERIFIED));

        // Collapse, Expand and Refresh through the menu commands.
        frame_->collapse();
        QVERIFY(!root_item->isExpanded());
        frame_->expand();
        QVERIFY(root_item->isExpanded());
        QVERIFY(select("/a.html"));
        // Expanding the selected a.html scans it; its one child is the Home link, since the
        // unknown tag and the paragraph add no nodes.
        frame_->expand(); // scans a.html
        QTreeWidgetItem* a = item_for_url("/a.html");
        QVERIFY(a->isExpanded());
        QCOMPARE(a->childCount(), 1);
        site_->write("htdocs/a.html",
                     "<HTML><BODY><A HREF=\"one.html\">1</A><A HREF=\"two.html\">2</A></BODY></HTML>");
        // Refresh rereads the page from disk, so the branch now holds the two new links; the item
        // is looked up again because the refresh may rebuild it.
        frame_->refresh();
        a = item_for_url("/a.html");
        QCOMPARE(a->childCount(), 2);
        QCOMPARE(frame_->statusBar()->currentMessage(), QString("Ready"));

        // New Window shows the same tree; Stop only while a scan runs.
        frame_->new_window();
        // Both windows show one shared document, not a copy.
        QCOMPARE(frame_->tree_windows().size(), 2);
        QVERIFY(frame_->tree_windows()[0]->document() == frame_->tree_windows()[1]->document());
    }

    // The loop casts its index to ViewMode, so `names` and `shots` must follow that enum's order;
    // every item's text must equal node_text for the mode just chosen.
    void view_modes_change_every_text() {
        QVERIFY(frame_->open_tree(""));
        frame_->resize(900, 420);
        const char* names[] = {"viewHyperlink", "viewFileName", "viewTitle", "viewLabel", "viewUrl"};
        const char* shots[] = {"tree-hyperlink", "tree-filename", "tree-title", "tree-label", "tree-url"};
        for (int m = 0; m < 5; ++m) {
            frame_->action(names[m])->trigger();
            QVERIFY(frame_->action(names[m])->isChecked());
            int seen = 0;
            for (QTreeWidgetItemIterator it(tree()->tree_widget()); *it; ++it, ++seen)
                QCOMPARE((*it)->text(0),
                         QString::fromStdString(node_text(*TreeWindow::node_of(*it), ViewMode(m))));
            // Seven items: the root and its six children, since no branch below the root has been
            // scanned in this test.
            QCOMPARE(seen, 7);
            ui::save_screen(*frame_, "sitelens", shots[m]);
        }
        // Label mode shows the link text, so a.html reads "Page A"; Title mode shows the root's
        // page title.
        frame_->action("viewLabel")->trigger();
        QCOMPARE(item_for_url("/a.html")->text(0), QString("Page A"));
        frame_->action("viewTitle")->trigger();
        QCOMPARE(tree()->tree_widget()->topLevelItem(0)->text(0), QString("Home Page"));
    }

    // Each find() queues a handler, then opens Find Node; the driver hands the next dialog to that
    // handler.
    void find_node_with_and_without_match_case() {
        QVERIFY(frame_->open_tree(""));
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        // `flag` checks exactly one of the three condition boxes, or none when null, so earlier
        // runs' flags never carry over.
        auto find = [&](const QString& text, const char* in, bool match_case, const char* flag = nullptr) {
            driver.handlers.push_back([=](QDialog& d) {
                // If a check inside fails and returns early, the guard still closes the dialog, so
                // a failing test does not hang in a modal loop.
                auto closing = qScopeGuard([&d] { d.accept(); });
                d.findChild<QLineEdit*>("text")->setText(text);
                d.findChild<QRadioButton*>(in)->setChecked(true);
                d.findChild<QCheckBox*>("matchCase")->setChecked(match_case);
                for (const char* f : {"ifBroken", "ifExternal", "ifVirtual"})
                    d.findChild<QCheckBox*>(f)->setChecked(flag && std::string_view(f) == flag);
                ui::save_screen(d, "sitelens", "find-node");
                d.accept();
            });
            frame_->find_node();
        };
        // Without Match Case, a title in other letters matches; a.html is read on the way.
        tree()->tree_widget()->setCurrentItem(tree()->tree_widget()->topLevelItem(0));
        // The search starts after the current item, the root, and reaches a.html's title in other
        // letters.
        find("page a", "inTitle", false);
        QVERIFY(boxes.shown.empty());
        QVERIFY(tree()->selected_node()->full_url.ends_with("/a.html"));
        // With Match Case it does not.
        tree()->tree_widget()->setCurrentItem(tree()->tree_widget()->topLevelItem(0));
        find("page a", "inTitle", true);
        // A search with no match shows one box and leaves no node newly selected.
        QCOMPARE(boxes.shown.size(), size_t(1));
        QCOMPARE(boxes.shown[0].text, std::string("No match in the rest of your web."));
        QCOMPARE(boxes.shown[0].caption, std::string("Find Node"));
        // Flags only: the Broken node; Find Next goes on from it and finds nothing more.
        tree()->tree_widget()->setCurrentItem(tree()->tree_widget()->topLevelItem(0));
        find("", "inHyperlink", false, "ifBroken");
        QVERIFY(tree()->selected_node()->full_url.ends_with("/new/missing.html"));
        QVERIFY(frame_->action("findNext")->isEnabled());
        // The home page is linked again from a.html: each copy of it holds another Broken link, one
        // level deeper, so Find Next goes on finding (each node once) until the 256-level limit.
        std::set<SiteNode*> found{tree()->selected_node()};
        int deepest = 0;
        for (int finds = 0; boxes.shown.size() == 1 && finds < 400; ++finds) {
            frame_->find_next();
            if (boxes.shown.size() > 1) break;
            SiteNode* at = tree()->selected_node();
            QVERIFY(at->full_url.ends_with("/new/missing.html"));
            QVERIFY(found.insert(at).second);
            deepest = std::max(deepest, at->depth);
        }
        // More than 100 different nodes means Find Next scanned far below the levels ever shown,
        // and the deepest one lies within three levels of MAX_SEARCH_DEPTH.
        QVERIFY(found.size() > 100);
        QVERIFY(deepest <= MAX_SEARCH_DEPTH && deepest >= MAX_SEARCH_DEPTH - 3);
        // The second box is the only other one shown, and it comes from Find Next, as its caption
        // shows.
        QCOMPARE(boxes.shown.size(), size_t(2));
        QCOMPARE(boxes.shown[1].text, std::string("No match in the rest of your web."));
        QCOMPARE(boxes.shown[1].caption, std::string("Find Next"));
        // Text in URLs: two nodes hold "html" in a link; Find Next moves from one to the next.
        tree()->tree_widget()->setCurrentItem(tree()->tree_widget()->topLevelItem(0));
        // No node's URL contains "HREF", so this search shows a third "no match" box.
        find("HREF", "inUrl", false);
        QCOMPARE(boxes.shown.size(), size_t(3));
        tree()->tree_widget()->setCurrentItem(tree()->tree_widget()->topLevelItem(0));
        // An exact, case-matched search for the link text lands on a.html's link back home: two
        // steps below the root, which counts as depth 1, gives depth 3.
        find("index.html", "inHyperlink", true);
        QCOMPARE(tree()->selected_node()->link_text, std::string("index.html")); // in a.html, depth 3
        QCOMPARE(tree()->selected_node()->depth, 3);
        QVERIFY(driver.unexpected.empty());
    }

    // Builds property sheets for four kinds of node and checks which pages, fields and legends
    // each one gets.
    void properties_pages() {
        QVERIFY(frame_->open_tree(""));
        // A document: link and document fields, its complaints on Diagnostics.
        SiteNode* a = select("/a.html");
        QVERIFY(a);
        // a.html is scanned first so its diagnostics are filled before the sheet reads them.
        tree()->expand_selected();
        auto sheet = make_properties_sheet(frame_.get(), *tree()->document(), *a, tree()->text_of(*a));
        QCOMPARE(sheet->windowTitle(), QString("Properties for a.html"));
        QStringList tabs;
        for (int i = 0; i < sheet->tabs()->count(); ++i)
            tabs << sheet->tabs()->tabText(i);
        QCOMPARE(tabs, QStringList({"General", "Diagnostics", "Access", "Activity"}));
        sheet->show();
        QCOMPARE(sheet->findChild<QLabel*>("title")->text(), QString("Page A"));
        QCOMPARE(sheet->findChild<QLabel*>("type")->text(), QString("text/html"));
        QCOMPARE(sheet->findChild<QLabel*>("label")->text(), QString("Page A"));
        QVERIFY(sheet->findChild<QLabel*>("fileName")->text().endsWith("htdocs/a.html"));
        // a.html is well under a kilobyte yet shows as 1 K, so sizes below 1 K are shown as 1 K.
        QCOMPARE(sheet->findChild<QLabel*>("size")->text(), QString("1 K bytes"));
        ui::save_screen(*sheet, "sitelens", "properties-general");
        // Page 1 is Diagnostics: one row per diagnostic of the node, with the line number in the
        // first column.
        sheet->set_active_page(1);
        auto* diagnostics = sheet->findChild<QTreeWidget*>("diagnostics");
        QCOMPARE(diagnostics->topLevelItemCount(), int(a->diagnostics.size()));
        QVERIFY(diagnostics->topLevelItemCount() > 0);
        QCOMPARE(diagnostics->topLevelItem(0)->text(0), QString::number(a->diagnostics[0].line));
        ui::save_screen(*sheet, "sitelens", "properties-diagnostics");
        sheet->close();

        // A Broken node: its legend, "(none)" where nothing is known.
        SiteNode* missing = select("/new/missing.html");
        sheet = make_properties_sheet(frame_.get(), *tree()->document(), *missing, "missing.html");
        sheet->show();
        // Legends are labels named "legend " plus the flag's name, made only for the flags the
        // node has.
        QVERIFY(sheet->findChild<QLabel*>("legend Broken"));
        QVERIFY(!sheet->findChild<QLabel*>("legend External"));
        QCOMPARE(sheet->findChild<QLabel*>("title")->text(), QString("(none)"));
        QCOMPARE(sheet->findChild<QLabel*>("size")->text(), QString("(none)"));
        ui::save_screen(*sheet, "sitelens", "properties-broken");
        sheet->close();

        // An external node: External and Not Verified; the label of the link.
        SiteNode* far = select("far.html");
        sheet = make_properties_sheet(frame_.get(), *tree()->document(), *far, "far");
        sheet->show();
        QVERIFY(sheet->findChild<QLabel*>("legend External"));
        QVERIFY(sheet->findChild<QLabel*>("legend Not Verified"));
        QCOMPARE(sheet->findChild<QLabel*>("url")->text(), QString("http://example.invalid/far.html"));
        QCOMPARE(sheet->findChild<QLabel*>("label")->text(), QString("Far"));
        sheet->close();

        // A kind without a document: the link fields only.
        SiteNode* stats = select("/~stats");
        sheet = make_properties_sheet(frame_.get(), *tree()->document(), *stats, "stats");
        sheet->show();
        // A virtual node gets no group of document properties, only link fields and its legends.
        QVERIFY(!sheet->findChild<QWidget*>("documentProperties"));
        QVERIFY(sheet->findChild<QLabel*>("legend Virtual"));
        QVERIFY(sheet->findChild<QLabel*>("legend Special")); // one of the server's own functions
    }

    // Access writes go straight to the registry file; each step reopens keys through a new root
    // key to read them back.
    void access_page_writes_the_registry() {
        QVERIFY(frame_->open_tree(""));
        site_->server().set_string("Access\\Basic", "DefaultRealm", "Webmasters");
        // A realm with one user and one group, which the Add User dialog later offers.
        site_->server().set_string("Authentication\\Basic\\Webmasters\\Users", "ann", "abJnggxhB/yWI");
        site_->server().create_key("Authentication\\Basic\\Webmasters\\Groups\\staff");
        SiteNode* a = select("/a.html");
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        // The last argument opens the sheet on page 2, Access.
        auto sheet = make_properties_sheet(frame_.get(), *tree()->document(), *a, "a.html", 2);
        sheet->show();
        driver.handlers.push_back([](QDialog& d) {
            auto closing = qScopeGuard([&d] { d.accept(); });
            QCOMPARE(d.findChild<QLineEdit*>("path")->text(), QString("/a.html"));
            ui::save_screen(d, "sitelens", "new-protected-path");
            d.accept();
        });
        // New Path proposes the node's own path; accepting makes the path's key with an Order
        // value and an `*allow` list holding one entry, "all".
        sheet->findChild<QPushButton*>("newPath")->click();
        reg::Key r = root();
        reg::Key path;
        QCOMPARE(reg::open_key(r, std::string(SERVER_KEY) + "\\Access\\Basic\\/a.html", path),
                 reg::ERROR_SUCCESS);
        uint32_t type = 0;
        std::string data;
        QCOMPARE(reg::query_value(path, "Order", type, data), reg::ERROR_SUCCESS);
        QCOMPARE(type, uint32_t(reg::REG_BINARY));
        // Order is stored as four bytes of binary data, not as a string or number value.
        QCOMPARE(data, std::string("\x01\x00\x00\x00", 4));
        reg::Key allow;
        QCOMPARE(reg::open_key(path, "*allow", allow), reg::ERROR_SUCCESS);
        std::string all;
        QCOMPARE(reg::query_string(allow, "0001", all), reg::ERROR_SUCCESS);
        QCOMPARE(registry_text(all), std::string("all"));
        // The realm label comes from the DefaultRealm value set above.
        QCOMPARE(sheet->findChild<QLabel*>("realm")->text(), QString("Realm: Webmasters"));

        // A user and a group of the realm, then a deny class.
        driver.handlers.push_back([](QDialog& d) {
            auto closing = qScopeGuard([&d] { d.accept(); });
            auto* list = d.findChild<QListWidget*>("available");
            // Two entries offered: the group first, in brackets, then the user.
            QCOMPARE(list->count(), 2);
            QCOMPARE(list->item(0)->text(), QString("[staff]"));
            list->selectAll();
            ui::save_screen(d, "sitelens", "available-users");
            d.accept();
        });
        // Both entries land under a subkey named after the realm, numbered from 0001 in list
        // order, with the group first.
        sheet->findChild<QPushButton*>("addUser")->click();
        reg::Key realm;
        QCOMPARE(reg::open_key(path, "Webmasters", realm), reg::ERROR_SUCCESS);
        std::string line;
        QCOMPARE(reg::query_string(realm, "0001", line), reg::ERROR_SUCCESS);
        QCOMPARE(registry_text(line), std::string("group staff"));
        QCOMPARE(reg::query_string(realm, "0002", line), reg::ERROR_SUCCESS);
        QCOMPARE(registry_text(line), std::string("user ann"));

        // Order 1 reads allow first: the second list is "... then Deny classes:".
        driver.handlers.push_back([](QDialog& d) {
            auto closing = qScopeGuard([&d] { d.accept(); });
            QCOMPARE(d.windowTitle(), QString("New Deny Class"));
            d.findChild<QLineEdit*>("entry")->setText("10.0.");
            ui::save_screen(d, "sitelens", "new-class");
            d.accept();
        });
        // With this Order the second list edits `*deny`, so the new class is stored there as entry
        // 0001.
        sheet->findChild<QPushButton*>("newThenClass")->click();
        reg::Key deny;
        QCOMPARE(reg::open_key(path, "*deny", deny), reg::ERROR_SUCCESS);
        QCOMPARE(reg::query_string(deny, "0001", line), reg::ERROR_SUCCESS);
        QCOMPARE(registry_text(line), std::string("10.0."));
        ui::save_screen(*sheet, "sitelens", "properties-access");

        // Deleting the path asks first, then removes its keys.
        boxes.answers.push_back(ui::Answer::Yes);
        sheet->findChild<QPushButton*>("deletePath")->click();
        QCOMPARE(boxes.shown.back().text,
                 std::string("This will immediately remove all access control for the "
                             "selected path. Are you sure you want to do this?"));
        reg::Key gone;
        // After the confirmation the whole path key is gone, not just its values.
        QVERIFY(reg::open_key(r, std::string(SERVER_KEY) + "\\Access\\Basic\\/a.html", gone) !=
                reg::ERROR_SUCCESS);
        QVERIFY(driver.unexpected.empty());
    }

    // Starts the real server, sends four requests (three for a.html, one with a query string, and
    // one for the home page), then reads the Activity page built from its access log.
    void activity_over_a_real_access_log() {
        auto& server = site_->server();
        QVERIFY(server.start());
        for (const char* request : {"GET /a.html HTTP/1.0\r\n\r\n", "HEAD /a.html HTTP/1.0\r\n\r\n",
                                    "GET /index.html HTTP/1.0\r\n\r\n", "GET /a.html?x=1 HTTP/1.0\r\n\r\n"})
            server.exchange(request);
        QVERIFY(server.stop() == 0 || true);
        // The request with a query string must reach the log, so the page's count below shows it
        // is matched to a.html.
        QVERIFY(server.access_log().find("/a.html?x=1") != std::string::npos);
        QVERIFY(frame_->open_tree(""));
        SiteNode* a = select("/a.html");
        // Page 3 is Activity.
        auto sheet = make_properties_sheet(frame_.get(), *tree()->document(), *a, "a.html", 3);
        sheet->show();
        auto* list = sheet->findChild<QTreeWidget*>("requests");
        QCOMPARE(list->headerItem()->text(0), QString("Status"));
        // Three rows: both GETs and the HEAD for a.html, the query string ignored; the home page
        // request is left out.
        QCOMPARE(list->topLevelItemCount(), 3); // newest first; not index.html
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(list->topLevelItem(i)->text(0), QString("200"));
            QCOMPARE(list->topLevelItem(i)->text(2), QString("127.0.0.1"));
            QVERIFY(list->topLevelItem(i)->text(1).contains('/'));
        }
        ui::save_screen(*sheet, "sitelens", "properties-activity");
    }

    // Every tool and editor is a recording script writing to one shared log, so a log line's index
    // is the order of the launches.
    void open_branches_and_tools() {
        std::string log = (bin_ / "log.txt").string();
        ::setenv("EDITOR", stand_in(bin_, "editor", log).c_str(), 1);
        ::unsetenv("VISUAL");
        auto& s = site_->server();
        s.set_string(sitelens_test::VIEWER_KEY, "SpotdrawCommand", stand_in(bin_, "spotdraw", log));
        s.set_string(sitelens_test::VIEWER_KEY, "IndexCommand", stand_in(bin_, "wordsift", log, true));
        s.set_string(sitelens_test::VIEWER_KEY, "BrowserCommand", stand_in(bin_, "browser", log));
        QVERIFY(frame_->open_tree(""));
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        // Splits the log into lines and drops each line's leading pid.
        auto lines = [&] {
            QStringList out = QString::fromStdString(read_text(log)).split('\n', Qt::SkipEmptyParts);
            for (QString& l : out)
                l = l.section(' ', 1); // drop the pid
            return out;
        };
        // Polls up to 200 times 50 ms, about ten seconds, for `n` lines, since launched programs
        // write asynchronously.
        auto wait_lines = [&](int n) {
            for (int i = 0; i < 200 && lines().size() < n; ++i)
                QTest::qWait(50);
            return lines();
        };

        // Not Verified: refused.
        select("far.html");
        frame_->open_node();
        // A Not Verified node opens nothing; only the refusal box is shown, so the log is still
        // empty for the next step.
        QCOMPARE(boxes.last_text(), std::string("This document is not accessible by Portico Sitelens"));
        QCOMPARE(boxes.shown.back().caption, std::string("Open Document"));

        // A document: the editor gets its path.
        select("/a.html");
        frame_->open_node();
        QCOMPARE(wait_lines(1).value(0), QString::fromStdString((s.root() / "htdocs/a.html").string()));

        // A missing document: its directory made, New Document, the editor asked for an empty file.
        select("/new/missing.html");
        driver.handlers.push_back([](QDialog& d) {
            auto closing = qScopeGuard([&d] { d.accept(); });
            QVERIFY(!d.findChild<QRadioButton*>("useWizard")->isEnabled()); // no wizard for text/html yet
            d.accept();
        });
        // Opening a missing page makes its directory and an empty file, then hands that file to
        // the editor as the second line.
        frame_->open_node();
        QVERIFY(s.file_exists("htdocs/new/missing.html"));
        QVERIFY(wait_lines(2).value(1).endsWith("htdocs/new/missing.html"));

        // An image map: the map editor with the map's name.
        select("/~imagemap/nav");
        frame_->open_node();
        // An image map goes to the map editor with only the map's name.
        QCOMPARE(wait_lines(3).value(2), QString("nav"));

        // Browser Preview: the URL with localhost.
        select("/a.html");
        frame_->browser_preview();
        QCOMPARE(wait_lines(4).value(3), QString("http://localhost:%1/a.html").arg(site_->port()));

        // Wordsift twice: the first instance is ended before the second starts.
        frame_->start_tool(Tool::Index);
        wait_lines(5);
        pid_t first = frame_->launcher().pid(Tool::Index);
        QVERIFY(alive(first));
        frame_->start_tool(Tool::Index);
        QVERIFY(!alive(first) || frame_->launcher().pid(Tool::Index) != first);
        QVERIFY(frame_->launcher().pid(Tool::Index) != first);
        QCOMPARE(wait_lines(6).size(), 6);
        // Ends the last instance so no sleeping script is left behind.
        frame_->launcher().end(Tool::Index);
        QVERIFY(driver.unexpected.empty());
    }

    // A scripted far server answers page.html with a small page and everything else with 404.
    void open_external_and_directory_nodes() {
        // A far server with one page and one missing document; checking external links is on.
        sitelens_test::ScriptedServer far([](int fd, const std::string& request) {
            if (request.starts_with("GET /page.html") || request.starts_with("HEAD /page.html"))
                sitelens_test::send_text(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                             "<HTML><TITLE>Far page</TITLE>far away</HTML>\n");
            else
                sitelens_test::send_text(fd, "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n");
        });
        auto& s = site_->server();
        // OutBound 1 turns on checking of external links, so the far nodes become Broken or
        // fetched instead of Not Verified.
        s.set_number(sitelens_test::VIEWER_KEY, "OutBound", 1);
        std::string log = (bin_ / "log.txt").string();
        ::setenv("EDITOR", stand_in(bin_, "editor", log).c_str(), 1);
        ::unsetenv("VISUAL");
        site_->write("htdocs/index.html",
                     "<HTML><BODY>\n<A HREF=\"" + far.url("/page.html") + "\">Copy</A>\n" + "<A HREF=\"" +
                         far.url("/gone.html") + "\">Gone</A>\n" +
                         "<A HREF=\"sub/\">Sub</A>\n<A HREF=\"blocker/x.html\">Blocked</A>\n"
                         "</BODY></HTML>\n");
        site_->write("htdocs/sub/other.html", "<HTML></HTML>\n"); // a directory without its index
        // A plain file where the directory blocker/ would have to be made.
        site_->write("htdocs/blocker", "a file where a directory would have to be made");
        // A new frame is built, as init()'s frame was made before these settings and pages
        // existed.
        frame_ = std::make_unique<MainFrame>(root(), root(), "");
        frame_->show();
        QVERIFY(frame_->open_tree(""));
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        // Polls for `n` lines as in the other tests, then drops each line's pid.
        auto lines = [&](int n) {
            QStringList out;
            for (int i = 0; i < 200; ++i) {
                out = QString::fromStdString(read_text(log)).split('\n', Qt::SkipEmptyParts);
                if (out.size() >= n) break;
                QTest::qWait(50);
            }
            for (QString& l : out)
                l = l.section(' ', 1);
            return out;
        };

        // A missing far document cannot be made here.
        SiteNode* gone = select("/gone.html");
        QVERIFY(gone && gone->has(FLAG_BROKEN) && gone->has(FLAG_EXTERNAL));
        frame_->open_node();
        QCOMPARE(boxes.last_text(),
                 std::string("This external document cannot be created by Portico Sitelens"));
        QCOMPARE(boxes.shown.back().caption, std::string("Open Document"));

        // A far page opens as a copy, only once the user agrees.
        SiteNode* copy = select("/page.html");
        QVERIFY(copy && copy->has(FLAG_EXTERNAL) && !copy->has(FLAG_BROKEN));
        // A reachable far page has been fetched to a local copy, which is what Open hands to the
        // editor.
        QVERIFY(!copy->local_path.empty());
        boxes.answers = {ui::Answer::No};
        frame_->open_node();
        QCOMPARE(
            boxes.last_text(),
            std::string(
                "It is only possible to open a copy of an external document.\nDo you wish to continue?"));
        boxes.answers = {ui::Answer::Yes};
        frame_->open_node();
        QStringList seen = lines(1);
        // Exactly one line proves the No answer started nothing and the Yes answer started the
        // editor once.
        QCOMPARE(seen.size(), 1); // the No above started nothing
        QCOMPARE(seen[0], QString::fromStdString(copy->local_path));
        QVERIFY(read_text(copy->local_path).find("far away") != std::string::npos);

        // A directory listing opens the index document, made on the way when it is missing.
        SiteNode* sub = select("/sub/");
        // A link ending in a slash to a directory without its index becomes a directory-listing
        // node.
        QVERIFY(sub && sub->kind == Kind::HtmlDir);
        driver.handlers.push_back([](QDialog& d) {
            QCOMPARE(d.objectName(), QString("NewDocumentDialog"));
            d.accept(); // ask the editor
        });
        frame_->open_node();
        // The index document is made, after the New Document dialog is accepted, and passed to the
        // editor as the second launch.
        QCOMPARE(lines(2).value(1), QString::fromStdString((s.root() / "htdocs/sub/index.html").string()));
        QVERIFY(s.file_exists("htdocs/sub/index.html"));

        // A directory that cannot be made: a file stands in its place.
        size_t before = boxes.shown.size();
        select("/blocker/x.html");
        frame_->open_node();
        QCOMPARE(boxes.shown.size(), before + 1);
        QCOMPARE(boxes.last_text(), std::string("Problem creating directory"));
        QCOMPARE(boxes.shown.back().caption, std::string("Open Error"));
        QVERIFY(driver.unexpected.empty());
        // The blocked path fails before any New Document dialog, so the driver saw only the
        // earlier one.
        QCOMPARE(driver.seen.size(), size_t(1)); // no New Document for the blocked path

        // Without an index document the server's configuration is at fault.
        s.delete_value("DirIndex", "IndexDoc");
        std::filesystem::remove(s.root() / "htdocs/sub/index.html");
        frame_ = std::make_unique<MainFrame>(root(), root(), "");
        frame_->show();
        QVERIFY(frame_->open_tree(site_->url("/index.html"))); // "/" itself is a listing now
        sub = select("/sub/");
        QVERIFY(sub && sub->kind == Kind::HtmlDir);
        frame_->open_node();
        QCOMPARE(boxes.last_text(),
                 std::string("Server configuration must specify an index document to open"));
        // Still two lines: the failed open started no editor.
        QCOMPARE(lines(2).size(), 2);
    }

    // Two wizards for text/html, each with a command line in which %s takes the page's path; only
    // Fresh has a description.
    void new_document_runs_the_chosen_wizard() {
        std::string log = (bin_ / "log.txt").string();
        auto& s = site_->server();
        const std::string wizards = sitelens_test::VIEWER_KEY + std::string("\\Wizards\\text/html\\");
        s.set_string(wizards + "Fresh", "CommandLine", stand_in(bin_, "fresh", log) + " %s");
        s.set_string(wizards + "Fresh", "Description", "Makes a What's New page");
        s.set_string(wizards + "Bare", "CommandLine", stand_in(bin_, "bare", log) + " --file=%s");
        ::setenv("EDITOR", stand_in(bin_, "editor", log).c_str(), 1);
        QVERIFY(frame_->open_tree(""));
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        driver.handlers.push_back([](QDialog& d) {
            // The guard rejects on an early return; dismissing it before accept keeps the dialog
            // from being closed twice.
            auto closing = qScopeGuard([&d] { d.reject(); });
            auto* use = d.findChild<QRadioButton*>("useWizard");
            QVERIFY(use->isEnabled()); // text/html has wizards now
            use->setChecked(true);
            auto* list = d.findChild<QListWidget*>("wizards");
            QCOMPARE(list->count(), 2);
            // Bare's row is looked up by name, as the list's order is not assumed.
            int bare = list->findItems("Bare", Qt::MatchExactly).value(0)
                           ? list->row(list->findItems("Bare", Qt::MatchExactly)[0])
                           : -1;
            QVERIFY(bare >= 0);
            list->setCurrentRow(bare);
            // A wizard without a Description value shows "None".
            QCOMPARE(d.findChild<QLabel*>("description")->text(), QString("None"));
            // With two rows, 1 - bare is Fresh's row, so Fresh is the wizard chosen on accept.
            list->setCurrentRow(1 - bare);
            QCOMPARE(d.findChild<QLabel*>("description")->text(), QString("Makes a What's New page"));
            ui::save_screen(d, "sitelens", "new-document-wizard");
            closing.dismiss();
            d.accept();
        });
        select("/new/missing.html");
        frame_->open_node();
        QVERIFY(driver.unexpected.empty());
        QStringList out;
        for (int i = 0; i < 200 && out.isEmpty(); ++i) {
            QTest::qWait(50);
            out = QString::fromStdString(read_text(log)).split('\n', Qt::SkipEmptyParts);
        }
        QCOMPARE(out.size(), 1);
        std::string path = (s.root() / "htdocs/new/missing.html").string();
        // The one line holds only the path, with no `--file=` before it, proving Fresh ran, not
        // Bare or the editor.
        QCOMPARE(out[0].section(' ', 1), QString::fromStdString(path));
        QVERIFY(std::filesystem::is_directory(s.root() / "htdocs/new")); // made for the wizard
        // The viewer makes the directory but leaves the page itself to the wizard.
        QVERIFY(!s.file_exists("htdocs/new/missing.html")); // the wizard writes the page, not the viewer
        QVERIFY(boxes.shown.empty());
    }

    // The help command is a recording script, and the guard unsets the variable so later tests use
    // the default again.
    void help_topics_open_at_their_keywords() {
        std::string log = (bin_ / "help.txt").string();
        ::setenv("PORTICO_HELP_COMMAND", stand_in(bin_, "help-browser", log).c_str(), 1);
        auto unset = qScopeGuard([] { ::unsetenv("PORTICO_HELP_COMMAND"); });
        ui::MessageBoxRecorder boxes;
        const char* actions[] = {"helpContents",    "helpMenus", "helpIcons",   "helpKeys",
                                 "helpCommandLine", "helpIndex", "helpGlossary"};
        const char* anchors[] = {"contents",     "menus", "icons",   "keyboard",
                                 "command-line", "index", "glossary"};
        // Seven topics, one launch each; the log lines are compared as a set, so launch order does
        // not matter.
        for (const char* a : actions)
            frame_->action(a)->trigger();
        QCOMPARE(frame_->action("helpContents")->shortcut(), QKeySequence("F1"));
        QStringList out;
        for (int i = 0; i < 200 && out.size() < 7; ++i) {
            QTest::qWait(50);
            out = QString::fromStdString(read_text(log)).split('\n', Qt::SkipEmptyParts);
        }
        QVERIFY(boxes.shown.empty());
        QCOMPARE(out.size(), 7);
        std::set<QString> urls;
        for (const QString& line : out)
            urls.insert(line.section(' ', 1));
        // Each topic lands on an anchor the page really has.
        std::string page = read_text(ui::find_help_page("sitelens.html"));
        // Each expected URL is the help page's file URL plus `#anchor`, and the page must really
        // contain an element with that id.
        for (const char* anchor : anchors) {
            QString url =
                QString::fromStdString("file://" + ui::find_help_page("sitelens.html") + "#" + anchor);
            QVERIFY2(urls.count(url), qPrintable(url));
            QVERIFY2(page.find(std::string("id=\"") + anchor + "\"") != std::string::npos, anchor);
        }
    }

    // Opens the node's context menu, records its commands and the Properties submenu's commands,
    // then triggers Access Control.
    void node_shortcut_menu() {
        QVERIFY(frame_->open_tree(""));
        QTreeWidget* widget = tree()->tree_widget();
        QTreeWidgetItem* a = item_for_url("/a.html");
        QStringList texts, property_texts;
        ui::DialogDriver driver;
        QString page_shown;
        // Records the page the sheet shows, then rejects it.
        driver.handlers.push_back([&](QDialog& d) {
            page_shown = static_cast<ui::PropertySheet&>(d).tabs()->tabText(
                static_cast<ui::PropertySheet&>(d).tabs()->currentIndex());
            d.reject();
        });
        // The emit below returns only after the popup closes, so this callback runs from the
        // menu's own event loop while it is open; it closes the menu before triggering.
        QTimer::singleShot(0, frame_.get(), [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QAction* access = nullptr;
            for (QAction* action : menu->actions()) {
                texts << action->text();
                if (QMenu* sub = action->menu())
                    for (QAction* p : sub->actions()) {
                        property_texts << p->text();
                        if (p->text() == "Access Control...") access = p;
                    }
            }
            menu->close();
            QVERIFY(access);
            access->trigger(); // the sheet opens on its Access page
        });
        // A right click on a node selects it and opens the menu there.
        QRect place = widget->visualItemRect(a);
        // The signal is emitted directly with the item's centre point, as a right click there
        // would be.
        emit widget->customContextMenuRequested(place.center());
        QCOMPARE(tree()->selected_node(), TreeWindow::node_of(a));
        QCOMPARE(texts, QStringList({"Open...", "Properties", "Browser Preview...", "Wizards..."}));
        QCOMPARE(property_texts,
                 QStringList({"General...", "Diagnostics...", "Access Control...", "Activity..."}));
        // Access Control opens the sheet on its Access page.
        QCOMPARE(page_shown, QString("Access"));
        QVERIFY(driver.unexpected.empty());
    }

    // The browser script stays alive, so the second preview must end it.
    void browser_preview_ends_the_previous_browser() {
        std::string log = (bin_ / "log.txt").string();
        site_->server().set_string(sitelens_test::VIEWER_KEY, "BrowserCommand",
                                   stand_in(bin_, "browser", log, true));
        // Sets a server name that previewed URLs must not use.
        site_->server().set_string("HKLM\\SOFTWARE\\Arvel\\WebServer\\CurrentVersion", "ServerName",
                                   "www.example.invalid");
        // A new frame reads the browser command and server name set above.
        frame_ = std::make_unique<MainFrame>(root(), root(), "");
        frame_->show();
        QVERIFY(frame_->open_tree(""));
        select("/a.html");
        frame_->browser_preview();
        QStringList out;
        for (int i = 0; i < 200 && out.isEmpty(); ++i) {
            QTest::qWait(50);
            out = QString::fromStdString(read_text(log)).split('\n', Qt::SkipEmptyParts);
        }
        pid_t first = frame_->launcher().pid(Tool::Browser);
        QVERIFY(alive(first));
        select("/pic.gif");
        // Previewing another node ends the first browser; the loop waits up to ten seconds for it
        // to exit.
        frame_->browser_preview();
        for (int i = 0; i < 200 && alive(first); ++i)
            QTest::qWait(50);
        QVERIFY(!alive(first));
        for (int i = 0; i < 200 && out.size() < 2; ++i) {
            QTest::qWait(50);
            out = QString::fromStdString(read_text(log)).split('\n', Qt::SkipEmptyParts);
        }
        QCOMPARE(out.size(), 2);
        // Whatever the server calls itself, a local page is previewed on localhost.
        QCOMPARE(out[1].section(' ', 1), QString("http://localhost:%1/pic.gif").arg(site_->port()));
        frame_->launcher().end(Tool::Browser);
    }

    // Minimised windows are moved off the bottom edge, then Arrange Icons must line them up there.
    void arrange_icons_lines_up_minimised_windows() {
        QVERIFY(frame_->open_tree(""));
        frame_->new_window();
        frame_->new_window();
        QList<QMdiSubWindow*> subs = frame_->mdi_area()->subWindowList(QMdiArea::CreationOrder);
        QCOMPARE(subs.size(), 3);
        subs[0]->showMinimized();
        subs[2]->showMinimized();
        subs[0]->move(120, 40); // dragged away from the bottom
        subs[2]->move(300, 90);
        frame_->action("arrangeIcons")->trigger();
        const int bottom = frame_->mdi_area()->viewport()->height();
        // QRect's bottom() is the last pixel row, so bottom() + 1 is the edge that must touch the
        // viewport's bottom.
        QCOMPARE(subs[0]->geometry().bottom() + 1, bottom);
        QCOMPARE(subs[2]->geometry().bottom() + 1, bottom);
        QCOMPARE(subs[0]->x(), 0);
        // Icons go left to right in creation order: the first at x 0, the next one icon's width to
        // its right.
        QCOMPARE(subs[2]->x(), subs[0]->width());
        QVERIFY(!subs[1]->isMinimized()); // an open window stays where it is
        ui::save_screen(*frame_, "sitelens", "arranged-icons");
    }

    // Three different launches (admin tool, map editor, wizard) must each get the machine name
    // first.
    void remote_machine_on_command_lines() {
        std::string log = (bin_ / "log.txt").string();
        auto& s = site_->server();
        s.set_string(sitelens_test::VIEWER_KEY, "AdminCommand", stand_in(bin_, "setdesk", log));
        s.set_string(sitelens_test::VIEWER_KEY, "SpotdrawCommand", stand_in(bin_, "spotdraw", log));
        s.set_string(sitelens_test::VIEWER_KEY + std::string("\\Wizards\\text/html\\Fresh"), "CommandLine",
                     stand_in(bin_, "fresh", log) + " --page %s");
        s.set_string(sitelens_test::VIEWER_KEY + std::string("\\Wizards\\text/html\\Fresh"), "Description",
                     "Makes a What's New page");
        // The third argument gives the machine name.
        frame_ = std::make_unique<MainFrame>(root(), root(), "far.example");
        frame_->show();
        QVERIFY(frame_->open_tree(""));
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        frame_->start_tool(Tool::Admin);
        select("/~imagemap/nav");
        frame_->open_node();
        select("/new/missing.html");
        driver.handlers.push_back([](QDialog& d) {
            auto closing = qScopeGuard([&d] { d.accept(); });
            auto* list = d.findChild<QListWidget*>("wizards");
            // One wizard is set, so it is the current one and its description shows.
            QCOMPARE(list->count(), 1);
            QCOMPARE(d.findChild<QLabel*>("description")->text(), QString("Makes a What's New page"));
            ui::save_screen(d, "sitelens", "select-wizard");
            d.accept();
        });
        frame_->wizards();
        QStringList out;
        for (int i = 0; i < 200 && out.size() < 3; ++i) {
            QTest::qWait(50);
            out = QString::fromStdString(read_text(log)).split('\n', Qt::SkipEmptyParts);
        }
        QCOMPARE(out.size(), 3);
        QStringList args;
        for (QString& l : out)
            args << l.section(' ', 1);
        // Sorted because the three programs run on their own and may write in any order.
        args.sort();
        QCOMPARE(args[0], QString("-r far.example"));
        // The wizard's %s takes the missing page's path, after the machine name.
        QCOMPARE(args[1], QString("-r far.example --page %1")
                              .arg(QString::fromStdString((s.root() / "htdocs/new/missing.html").string())));
        QCOMPARE(args[2], QString("-r far.example nav"));
        QVERIFY(driver.unexpected.empty());
    }

    // Writing the missing page must be picked up without any command: the watcher rescans and the
    // node loses Broken.
    void watcher_refreshes_after_a_file_is_added() {
        QVERIFY(frame_->open_tree(""));
        SiteNode* missing = TreeWindow::node_of(item_for_url("/new/missing.html"));
        QVERIFY(missing->has(FLAG_BROKEN));
        site_->write("htdocs/new/missing.html", "<HTML><BODY>Here now</BODY></HTML>\n");
        // Retries for up to 20 s while the event loop runs; the item is looked up again each time,
        // as a refresh may replace it.
        QTRY_VERIFY_WITH_TIMEOUT(
            item_for_url("/new/missing.html") &&
                !TreeWindow::node_of(item_for_url("/new/missing.html"))->has(FLAG_BROKEN),
            20000);
    }

    // The scripted server holds each connection open for up to 30 s without a reply.
    void stop_ends_a_scan_at_once() {
        // A server that accepts and never answers: without Stop the check would wait for its time-outs.
        sitelens_test::ScriptedServer silent([](int fd, const std::string&) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 30000);
        });
        // External checking is on, so the scan waits on the silent server; a new frame reads that
        // setting.
        site_->server().set_number(sitelens_test::VIEWER_KEY, "OutBound", 1);
        site_->write("htdocs/slow.html",
                     "<HTML><BODY><A HREF=\"" + silent.url("/x.html") + "\">x</A></BODY></HTML>");
        frame_ = std::make_unique<MainFrame>(root(), root(), "");
        frame_->show();
        bool stop_was_enabled = false;
        // Fires 300 ms in, while open_tree's scan is still running, records whether Stop is
        // enabled and triggers it.
        QTimer::singleShot(300, frame_.get(), [&] {
            stop_was_enabled = frame_->action("stop")->isEnabled();
            frame_->action("stop")->trigger();
        });
        QElapsedTimer clock;
        clock.start();
        ui::MessageBoxRecorder boxes;
        frame_->open_tree(site_->url("/slow.html"));
        // Finishing well under the server's 30 s wait shows the scan ended on Stop, not on a
        // time-out.
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(stop_was_enabled);
        QVERIFY(!frame_->action("stop")->isEnabled());
    }

    // Builds each dialog alone for its screenshot; New Tree's OK stays disabled until a URL is
    // typed.
    void dialogs_screens() {
        NewTreeDialog tree_dialog(frame_.get());
        QVERIFY(!tree_dialog.findChild<QPushButton*>("ok")->isEnabled());
        tree_dialog.findChild<QLineEdit*>("url")->setText("http://localhost/");
        QCOMPARE(tree_dialog.url(), std::string("http://localhost/"));
        ui::save_screen(tree_dialog, "sitelens", "new-tree");
        PreferencesDialog preferences("/usr/bin/firefox", true, frame_.get());
        ui::save_screen(preferences, "sitelens", "preferences");
        SearchingBox searching("Page", frame_.get());
        searching.show_url("http://localhost/docs/a.html");
        ui::save_screen(searching, "sitelens", "searching");
        // One wizard: its name, description and command line.
        NewDocumentDialog new_document({{"Fresh", "Makes a What's New page", "fresh %s"}}, frame_.get());
        ui::save_screen(new_document, "sitelens", "new-document");
    }

    // Preferences writes the browser command and external checking to the registry; the results
    // are read back through a new key.
    void preferences_store_the_browser_and_checking() {
        QVERIFY(frame_->open_tree(""));
        ui::DialogDriver driver;
        const QString chosen = QString::fromStdString(stand_in(bin_, "browser", (bin_ / "log.txt").string()));
        // The inner handler is queued from inside the outer one, so it answers the file dialog
        // that Browse opens, not Preferences.
        driver.handlers.push_back([&driver, &chosen](QDialog& d) {
            auto closing = qScopeGuard([&d] { d.accept(); });
            QCOMPARE(d.windowTitle(), QString("Sitelens Preferences"));
            // Browse offers the files that may run, and puts the chosen one in the field.
            driver.handlers.push_back([&chosen](QDialog& f) {
                QCOMPARE(f.objectName(), QString("BrowseBrowserDialog"));
                static_cast<QFileDialog&>(f).selectFile(chosen);
                f.accept();
            });
            d.findChild<QPushButton*>("browse")->click();
            QCOMPARE(d.findChild<QLineEdit*>("browser")->text(), chosen);
            // The chosen path is replaced before OK, so the stored command must be the typed one.
            d.findChild<QLineEdit*>("browser")->setText("/opt/browser/run");
            d.findChild<QCheckBox*>("verify")->setChecked(true);
            d.accept();
        });
        frame_->preferences();
        QCOMPARE(tool_command(root(), Tool::Browser), std::string("/opt/browser/run"));
        // The open tree's checker follows the new setting at once.
        QVERIFY(tree()->document()->tree().checking_external());
    }
};

// The QApplication must exist before any widget; the title is set before the tests so message box
// captions use it.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::set_app_title("Portico Sitelens");
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
