// window_test.cpp -- wordsift's dialogs on the offscreen platform against a real registry file and
// site tree: the two lists, their moves and Make Index's enabling, a run through the dialog that writes
// the same index.quern as the command line's --make, failures in message boxes, and pictures.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "indexdlg.h"
#include "messagebox.h"
#include "registry.h"
#include "screens.h"

// The process environment; run_wordsift copies it, with a few entries left out, into the
// environment of the program it starts.
extern char** environ;

namespace fs = std::filesystem;
namespace reg = portico::registry;
namespace ui = portico::ui;
using wordsift::CIndexDlg;

namespace {

// The server's registry key; make_site gives it the server root, name, port and a DocMap, which
// the dialog reads to list the URL space and to build file URLs.
constexpr const char* SERVER_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";
// Each value under this key is one remembered included URL path, stored with the data "i";
// make_site creates it empty.
constexpr const char* INDEXED_DIRS = "SOFTWARE\\Qor\\Wordsift\\CurrentVersion\\IndexedDirs";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// iterator of a failed stream is already at its end.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent directories first, so a nested document such as docs/about/us.htm can be
// written in one call.
void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The item texts in the list's display order, so whole orders can be compared at once.
QStringList texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Clears the selection first, so only the named items end up selected; names that are not in the
// list are ignored.
void select(QListWidget* list, const QStringList& names) {
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i)
        if (names.contains(list->item(i)->text())) list->item(i)->setSelected(true);
}

// The global position is mapped from the widget-local point p, and sendEvent delivers the event
// synchronously, so its effect is visible when send returns.
void send(QWidget* widget, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(p), widget->mapToGlobal(QPointF(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// As Qt delivers a double-click: a press and a release, then a press with the double-click.
void double_click(QWidget* widget, QPoint p) {
    send(widget, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    send(widget, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    send(widget, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    send(widget, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
    send(widget, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

// Runs the wordsift program against a registry file; its exit status, or -1.
int run_wordsift(const std::string& registry_file, const std::vector<std::string>& args) {
    // Drops any inherited PORTICO_REGISTRY, so the child reads only the given file, and drops
    // DISPLAY and QT_QPA_PLATFORM, so the --make run gets none of this test process's display
    // settings.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (!v.starts_with("PORTICO_REGISTRY=") && !v.starts_with("DISPLAY=") &&
            !v.starts_with("QT_QPA_PLATFORM="))
            env_text.emplace_back(v);
    }
    // Appended after the filtering, so the child sees exactly one PORTICO_REGISTRY.
    env_text.push_back("PORTICO_REGISTRY=" + registry_file);
    // These pointers point into the strings of env_text, which stays unchanged until the spawn has
    // happened.
    std::vector<char*> env;
    for (auto& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    // WORDSIFT_PROGRAM serves both as argv[0] and as the path that posix_spawn starts.
    std::vector<std::string> argv_text{WORDSIFT_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard error is silenced; standard output stays shared with the test process.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno; any nonzero value means no
    // child exists, so -1 is returned without waiting.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // Blocks until the child ends; a child killed by a signal is not WIFEXITED and gives -1.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Qt Test runs init before and cleanup after every private slot, so each test starts with its own
// temporary directory, registry file and site.
class WordsiftWindowTest : public QObject {
    Q_OBJECT

    fs::path dir_;
    // The open registry file; the dialogs get it as their root key, and the helpers write through
    // it.
    reg::Key root_;

    // The registry file lies inside the temporary directory, so cleanup removes it along with the
    // site.
    std::string registry_file() const { return (dir_ / "registry.db").string(); }

    // A site of a few directories; the server root holds the index.
    void make_site() {
        // DocMap maps "/" to docs and "/Reports" to reports; the subdirectories about and zebra of
        // docs are what the dialog later lists as "/about" and "/zebra".
        reg::Key server, map, dirs;
        QCOMPARE(reg::create_key(root_, SERVER_KEY, server), int32_t(reg::ERROR_SUCCESS));
        QCOMPARE(reg::set_string(server, "ServerRoot", (dir_ / "root").string()),
                 int32_t(reg::ERROR_SUCCESS));
        QCOMPARE(reg::set_string(server, "ServerName", "www.example.com"), int32_t(reg::ERROR_SUCCESS));
        QCOMPARE(reg::set_number(server, "TCP Port", 8080), int32_t(reg::ERROR_SUCCESS));
        QCOMPARE(reg::create_key(server, "DocMap", map), int32_t(reg::ERROR_SUCCESS));
        QCOMPARE(reg::set_string(map, "/", (dir_ / "docs").string()), int32_t(reg::ERROR_SUCCESS));
        QCOMPARE(reg::set_string(map, "/Reports", (dir_ / "reports").string()), int32_t(reg::ERROR_SUCCESS));
        QCOMPARE(reg::create_key(root_, INDEXED_DIRS, dirs), int32_t(reg::ERROR_SUCCESS));
        // The server root exists but starts empty; index.quern is written into it, and one failure
        // case removes it.
        fs::create_directories(dir_ / "root");
        write_file(
            dir_ / "docs" / "index.html",
            "<html><title>Kite shop</title><body><h1>Kites</h1> Box kites and stunt kites.</body></html>");
        write_file(dir_ / "docs" / "about" / "us.htm",
                   "<title>About us</title> Family business since nineteen.");
        write_file(dir_ / "docs" / "about" / "logo.gif", "GIF89a");
        write_file(dir_ / "docs" / "zebra" / "z.html", "<title>Zebra</title> striped kites");
        write_file(dir_ / "reports" / "annual.txt", "Annual report: kites sold everywhere.");
    }

  private slots:
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    void init() {
        char pattern[] = "/tmp/wordsift-window-XXXXXX";
        QVERIFY(mkdtemp(pattern));
        dir_ = pattern;
        // registry.db does not exist yet, so the open starts from a fresh file that make_site then
        // fills.
        QCOMPARE(reg::open_registry_file(registry_file(), root_), int32_t(reg::ERROR_SUCCESS));
        make_site();
    }
    // The handle is closed before the tree is removed; the error_code overload keeps a failed
    // removal from throwing out of cleanup.
    void cleanup() {
        root_.close();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Covers the initializing dialog, the order of both lists, every move button, the double-click
    // and the Make Index button's enabled state, then Cancel.
    void lists_moves_and_enabling() {
        wordsift::CInitDlg init;
        init.show();
        QCOMPARE(init.windowTitle(), QString("Initializing"));
        QVERIFY(init.findChild<QLabel*>()->text() == "Scanning URL Space....Please Wait");
        ui::save_screen(init, "wordsift", "initializing");

        CIndexDlg dialog(root_);
        // Given the initializing dialog, fill_lists hides it once the lists are filled, which the
        // next check confirms.
        dialog.fill_lists(&init);
        QVERIFY(!init.isVisible());
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QString("Wordsift"));
        auto* excluded = dialog.findChild<QListWidget*>("excluded");
        auto* included = dialog.findChild<QListWidget*>("included");
        auto* make = dialog.findChild<QPushButton*>("make_index");
        auto click = [&](const char* name) { dialog.findChild<QPushButton*>(name)->click(); };
        // "/Reports" sorts between "/about" and "/zebra", so letter case does not decide the
        // order.
        QCOMPARE(texts(excluded), (QStringList{"/", "/about", "/Reports", "/zebra"}));
        QVERIFY(texts(included).isEmpty());
        // Make Index is the default button but stays disabled while nothing is included.
        QVERIFY(make->isDefault());
        QVERIFY(!make->isEnabled());
        QCOMPARE(excluded->selectionMode(), QAbstractItemView::ExtendedSelection);

        // Two at once, each landing in order.
        select(excluded, {"/zebra", "/about"});
        // "/zebra" and "/about" were named in that order, yet they arrive sorted in the included
        // list.
        click("include");
        QCOMPARE(texts(included), (QStringList{"/about", "/zebra"}));
        QCOMPARE(texts(excluded), (QStringList{"/", "/Reports"}));
        QVERIFY(make->isEnabled());

        // A double-click moves the selection the click made.
        QListWidgetItem* reports = excluded->item(1);
        // The item is selected beforehand, so the selection the click makes is the same single
        // item.
        excluded->clearSelection();
        reports->setSelected(true);
        // Item rectangles are in viewport coordinates, so the events go to the viewport and not to
        // the list widget itself.
        double_click(excluded->viewport(), excluded->visualItemRect(reports).center());
        QCOMPARE(texts(included), (QStringList{"/about", "/Reports", "/zebra"}));
        ui::save_screen(dialog, "wordsift", "main");

        // Excluding everything again disables Make Index, and Include All and Exclude All then
        // move whole lists in both directions.
        select(included, {"/about", "/Reports", "/zebra"});
        click("exclude");
        QVERIFY(texts(included).isEmpty());
        QVERIFY(!make->isEnabled());
        click("include_all");
        QCOMPARE(texts(included), (QStringList{"/", "/about", "/Reports", "/zebra"}));
        QVERIFY(texts(excluded).isEmpty());
        QVERIFY(make->isEnabled());
        click("exclude_all");
        QCOMPARE(texts(excluded), (QStringList{"/", "/about", "/Reports", "/zebra"}));
        QVERIFY(!make->isEnabled());

        // Cancel saves nothing.
        click("cancel");
        // A rejected dialog still reports exit status 0, and no index file appears.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.exit_status(), 0);
        QVERIFY(!fs::exists(dir_ / "root" / "index.quern"));
    }

    // Checks that the index written through the dialog is byte for byte the one that "--make" with
    // the same directories writes.
    void make_index_writes_what_the_command_line_writes() {
        // The selection remembered from an earlier run comes back included.
        {
            // The braces end this Key's lifetime before the dialog reads the same key.
            reg::Key dirs;
            QCOMPARE(reg::open_key(root_, INDEXED_DIRS, dirs), int32_t(reg::ERROR_SUCCESS));
            QCOMPARE(reg::set_string(dirs, "/about", "i"), int32_t(reg::ERROR_SUCCESS));
        }
        CIndexDlg dialog(root_);
        // Without an initializing dialog, fill_lists is given nullptr.
        dialog.fill_lists(nullptr);
        dialog.show();
        auto* excluded = dialog.findChild<QListWidget*>("excluded");
        QCOMPARE(texts(dialog.findChild<QListWidget*>("included")), QStringList{"/about"});
        select(excluded, {"/", "/Reports"});
        dialog.findChild<QPushButton*>("include")->click();
        // included() gives the included list in its display order; the same paths are passed to
        // the command line later.
        std::vector<std::string> chosen = dialog.included();
        QCOMPARE(chosen, (std::vector<std::string>{"/", "/about", "/Reports"}));

        // Collects the message boxes shown while it lives; a successful run must show none.
        ui::MessageBoxRecorder boxes;
        dialog.findChild<QPushButton*>("make_index")->click();
        QVERIFY(boxes.shown.empty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.exit_status(), 0);
        // The progress dialog stays reachable after the run and shows the last directory and file
        // it handled: "/Reports" was chosen last, and annual.txt is its only file.
        wordsift::CProgressDlg* progress = dialog.progress();
        QVERIFY(progress);
        QCOMPARE(progress->windowTitle(), QString("Creating Index"));
        QCOMPARE(progress->findChild<QLabel*>("directory")->text(), QString("Directory: /Reports"));
        QCOMPARE(progress->findChild<QLabel*>("file_name")->text(), QString("File Name: annual.txt"));
        ui::save_screen(*progress, "wordsift", "progress");

        // The index is written under ServerRoot.
        fs::path index = dir_ / "root" / "index.quern";
        std::string through_dialog = read_file(index);
        QVERIFY(through_dialog.starts_with("# QUERN format 1.0\n"));
        // File URLs are built from ServerName, TCP Port, the DocMap path and the file name; a
        // page's entry carries its title in quotes.
        QVERIFY(through_dialog.find("http://www.example.com:8080/Reports/annual.txt") != std::string::npos);
        QVERIFY(through_dialog.find("http://www.example.com:8080/about/us.htm \"About us\"") !=
                std::string::npos);
        // The selection is remembered.
        {
            reg::Key dirs;
            QCOMPARE(reg::open_key(root_, INDEXED_DIRS, dirs), int32_t(reg::ERROR_SUCCESS));
            std::string name, data;
            uint32_t type = 0;
            QStringList saved;
            for (uint32_t i = 0; reg::enum_value(dirs, i, name, type, data) == reg::ERROR_SUCCESS; ++i)
                saved << QString::fromStdString(name + "=" + data);
            // The values come back in the included order with the data "i", the same form the test
            // itself used for "/about".
            QCOMPARE(saved, (QStringList{"/=i", "/about=i", "/Reports=i"}));
        }

        // Removing the index first means the comparison sees only what the command line writes.
        fs::remove(index);
        std::vector<std::string> args{"--make"};
        args.insert(args.end(), chosen.begin(), chosen.end());
        QCOMPARE(run_wordsift(registry_file(), args), 0);
        // Compares raw bytes, so any difference in order or encoding fails the test.
        QCOMPARE(read_file(index), through_dialog);
    }

    // Abort ends the process at once with exit code 1, so it is pressed in a child process.
    void abort_ends_the_process_with_one() {
        // Flushes all stdio buffers before the fork, so output still buffered here is not written
        // a second time by the child.
        fflush(nullptr);
        pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            wordsift::CProgressDlg progress;
            progress.show();
            progress.findChild<QPushButton*>("abort")->click();
            // Reached only if the click did not end the child; 99 differs from the expected 1, and
            // _exit skips the exit handlers and destructors of the copied process.
            _exit(99);
        }
        int status = 0;
        // The parent waits for this exact child and requires a normal exit with status 1.
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1);
    }

    // Each case fills the lists from the intact site and includes everything, and only then spoils
    // the site, so the failure happens during Make Index.
    void failures_are_shown_in_message_boxes() {
        struct Case {
            const char* name;
            std::function<void()> spoil;
            const char* text;
        };
        // The first case removes the directory that the "/Reports" DocMap entry points to; the
        // second removes the server root, where the index would go.
        std::vector<Case> cases = {
            {"directory gone", [this] { fs::remove_all(dir_ / "reports"); },
             "Possible problem in document mapping for the server."},
            {"server root gone", [this] { fs::remove_all(dir_ / "root"); }, "Couldn't write the index file."},
        };
        for (const Case& c : cases) {
            CIndexDlg dialog(root_);
            dialog.fill_lists(nullptr);
            dialog.show();
            dialog.findChild<QPushButton*>("include_all")->click();
            c.spoil();
            ui::MessageBoxRecorder boxes;
            dialog.findChild<QPushButton*>("make_index")->click();
            // Exactly one box per failure, with the "Index Error" caption and no icon.
            QCOMPARE(boxes.shown.size(), size_t(1));
            QCOMPARE(boxes.last_text(), std::string(c.text));
            QCOMPARE(boxes.shown[0].caption, std::string("Index Error"));
            QVERIFY(boxes.shown[0].icon == ui::Icon::None);
            // A failed run reports exit status 255 and leaves the dialog hidden.
            QCOMPARE(dialog.exit_status(), 255);
            QVERIFY(!dialog.isVisible());
        }
        // Checked after both cases: neither failure left an index file behind.
        QVERIFY(!fs::exists(dir_ / "root" / "index.quern"));
    }
};

// Creates the QApplication and runs every private slot of the test class.
QTEST_MAIN(WordsiftWindowTest)
#include "window_test.moc"
