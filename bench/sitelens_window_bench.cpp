// sitelens_window_bench.cpp -- the viewer's window over a large site (bench/sitelens_window_bench.sh).
//
// Runs the commands a user runs on a tree of thousands of documents (open, expanding every branch,
// the site map's thousands of links at once, the view modes, scrolling, Find Node with no match and
// with a match at the very end, Cancel, and Stop while external links wait) and prints, for each,
// its wall time and the longest time the window went without processing events: what the user feels
// as a freeze.
//
// Usage: sitelens-window-bench [SLOW-PAGE-URL] (with PORTICO_REGISTRY naming a registry whose server
// serves the site of bench/sitelens_gentree.py, and QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include "dialog.h"
#include "dialogs.h"
#include "mainframe.h"
#include "messagebox.h"
#include "registry.h"
#include "siteconfig.h"

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace portico::sitelens;
using namespace portico::sitelens::window;
namespace reg = portico::registry;
namespace ui = portico::ui;

namespace {

// The longest gap between two turns of the event loop, seen through a 1 ms timer.
class StallWatch {
  public:
    StallWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    void reset() {
        last_ = clock_.elapsed();
        longest_ = 0;
    }
    qint64 longest() {
        tick();
        return longest_;
    }

  private:
    void tick() {
        qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0;
};

StallWatch* stalls;

// One line of the table: the command, its wall time, its longest stall, and a note.
void measure(const char* name, const std::function<std::string()>& command) {
    QApplication::processEvents();
    stalls->reset();
    QElapsedTimer wall;
    wall.start();
    std::string note = command();
    qint64 ms = wall.elapsed();
    std::printf("%-34s %9lld ms %9lld ms  %s\n", name, static_cast<long long>(ms),
                static_cast<long long>(stalls->longest()), note.c_str());
    std::fflush(stdout);
}

// Expands `item` as the Tree menu's Expand does, then lets the event loop run as it would before the
// user's next command.
void expand(MainFrame& frame, QTreeWidgetItem* item) {
    frame.active_tree()->tree_widget()->setCurrentItem(item);
    frame.expand();
    QApplication::processEvents();
}

int item_count(QTreeWidget* tree) {
    int n = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        ++n;
    return n;
}

// Runs Find Node for `text` in the labels from the root of the active tree; answers the match.
SiteNode* find_from_root(MainFrame& frame, const QString& text) {
    ui::DialogDriver driver;
    driver.handlers.push_back([text](QDialog& d) {
        d.findChild<QLineEdit*>("text")->setText(text);
        d.findChild<QRadioButton*>("inLabel")->setChecked(true);
        d.accept();
    });
    QTreeWidget* tree = frame.active_tree()->tree_widget();
    tree->setCurrentItem(tree->topLevelItem(0));
    frame.find_node();
    SiteNode* at = frame.active_tree()->selected_node();
    return at && at->label == text.toStdString() ? at : nullptr;
}

std::string count_nodes(const SiteNode& node) {
    size_t n = 0, read = 0;
    std::function<void(const SiteNode&)> walk = [&](const SiteNode& at) {
        ++n;
        read += at.scanned;
        for (auto& child : at.children)
            walk(*child);
    };
    walk(node);
    return std::to_string(n) + " nodes, " + std::to_string(read) + " read";
}

// When a searching box is up, presses its Cancel; `pressed` gets the time.
void cancel_search_after(int ms, QElapsedTimer& pressed) {
    QTimer::singleShot(ms, [&pressed] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<SearchingBox*>(w); box && box->isVisible()) {
                pressed.start();
                static_cast<QDialog*>(box)->reject(); // as its Cancel button does
            }
    });
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    StallWatch watch;
    stalls = &watch;
    ui::MessageBoxRecorder boxes;
    reg::Key local;
    if (reg::open_local_machine(local) != reg::ERROR_SUCCESS) {
        std::fprintf(stderr, "no registry: set PORTICO_REGISTRY\n");
        return 1;
    }
    MainFrame frame(duplicate_key(local), duplicate_key(local), "");
    frame.resize(1024, 768);
    frame.show();

    std::printf("%-34s %12s %12s\n", "command", "wall", "longest stall");
    measure("open the home page", [&] {
        if (!frame.open_tree("")) std::exit(1);
        return count_nodes(*frame.active_tree()->document()->root());
    });
    QTreeWidget* tree = frame.active_tree()->tree_widget();
    QTreeWidgetItem* home = tree->topLevelItem(0);
    measure("expand every section", [&] {
        for (int i = 0; i < home->childCount(); ++i)
            if (TreeWindow::node_of(home->child(i))->link_text != "map.html") expand(frame, home->child(i));
        return std::to_string(item_count(tree)) + " items";
    });
    measure("expand every page (one at a time)", [&] {
        qint64 longest = 0;
        for (int i = 0; i < home->childCount(); ++i) {
            QTreeWidgetItem* section = home->child(i);
            for (int j = 0; j < section->childCount(); ++j) {
                QElapsedTimer one;
                one.start();
                expand(frame, section->child(j));
                longest = std::max(longest, one.elapsed());
            }
        }
        return std::to_string(item_count(tree)) + " items, slowest expansion " + std::to_string(longest) +
               " ms";
    });
    QTreeWidgetItem* map = home->child(home->childCount() - 1);
    measure("expand the site map (one node)", [&] {
        expand(frame, map);
        return std::to_string(map->childCount()) + " links, " + std::to_string(item_count(tree)) + " items";
    });
    for (auto [mode, name] : {std::pair{ViewMode::Title, "view mode Title"},
                              {ViewMode::Url, "view mode URL"},
                              {ViewMode::Hyperlink, "view mode Hyperlink"}})
        measure(name, [&, mode = mode] {
            frame.set_view_mode(mode);
            QApplication::processEvents();
            return std::string();
        });
    measure("scroll top to bottom, a page a step", [&] {
        QScrollBar* bar = tree->verticalScrollBar();
        tree->scrollToTop();
        QApplication::processEvents();
        qint64 longest = 0;
        int steps = 0;
        for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
            QElapsedTimer one;
            one.start();
            bar->setValue(value);
            tree->viewport()->repaint();
            QApplication::processEvents();
            longest = std::max(longest, one.elapsed());
            ++steps;
        }
        return std::to_string(steps) + " steps, slowest " + std::to_string(longest) + " ms";
    });

    measure("Find Node, no match (new tree)", [&] {
        frame.open_tree("");
        size_t before = boxes.shown.size();
        find_from_root(frame, "words in no link");
        bool said =
            boxes.shown.size() > before && boxes.shown.back().text == "No match in the rest of your web.";
        return (said ? "no match, " : "UNEXPECTED: no message, ") +
               count_nodes(*frame.active_tree()->document()->root());
    });
    measure("Find Node, the very last link", [&] {
        frame.open_tree("");
        SiteNode* found = find_from_root(frame, "the very last link");
        return (found ? "found at depth " + std::to_string(found->depth) + ", " : "UNEXPECTED: not found, ") +
               count_nodes(*frame.active_tree()->document()->root());
    });
    measure("Find Node, Cancel after 300 ms", [&] {
        frame.open_tree("");
        QElapsedTimer pressed;
        cancel_search_after(300, pressed);
        find_from_root(frame, "words in no link");
        return pressed.isValid() ? "ended " + std::to_string(pressed.elapsed()) + " ms after Cancel"
                                 : std::string("UNEXPECTED: ended before Cancel");
    });
    // Stop while a page's external links are checked against a server that never answers (the first
    // argument names the page): without Stop each check would wait for its time-outs.
    if (argc > 1) {
        reg::Key viewer;
        reg::open_key(local, VIEWER_KEY, viewer);
        reg::set_number(viewer, "OutBound", 1);
        MainFrame checking(duplicate_key(local), duplicate_key(local), "");
        checking.show();
        measure("Stop while external links wait", [&] {
            QElapsedTimer pressed;
            QTimer::singleShot(300, [&] {
                pressed.start();
                checking.stop();
            });
            checking.open_tree(argv[1]);
            return pressed.isValid() ? "ended " + std::to_string(pressed.elapsed()) + " ms after Stop"
                                     : std::string("UNEXPECTED: ended before Stop");
        });
        reg::set_number(viewer, "OutBound", 0);
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %ld MB; %zu message boxes\n", usage.ru_maxrss / 1024,
                boxes.shown.size());
    return 0;
}
