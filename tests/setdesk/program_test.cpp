// program_test.cpp -- setdesk from start to end: start-up checks and their messages, the profile's
// Flags, the RevNumber raise at the end, the page notices, and a running kestrel32 that picks up a
// change made through the sheet.
#include "config_sheet.h"
#include "exceptions.h"
#include "harness.h"
#include "setdesk_fixture.h"
#include "setdesk_main.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <chrono>
#include <thread>

using namespace setdesk;
using namespace setdesk::test;
namespace ui = portico::ui;

namespace {

// Converts a std::string so that QCOMPARE can compare it with a QString, for example a message-box
// text against the expected message.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The registry key that holds the program's own profile, where Flags is stored; it is separate
// from the server key, which the tests address with the empty path "".
const std::string profile = "HKLM\\SOFTWARE\\Arvel\\Setdesk\\CurrentVersion";

// Runs the program; `drive` gets the sheet once it is on screen and must close it.
struct Run {
    // Collects every message box the program shows; the tests check its count, its last text, and
    // each box's icon and caption.
    ui::MessageBoxRecorder boxes;
    // Answers dialogs with the queued handlers, in the order they were pushed; seen lists the
    // object names of the dialogs shown, such as "config_sheet" and then "page_notice".
    ui::DialogDriver dialogs;
    int exit_code = -1;

    // Queues a handler that expects the next dialog to be the ConfigSheet and passes it to drive.
    // If drive left the sheet visible, the handler presses Cancel, so run_setdesk never waits on
    // an open sheet.
    Run& with_sheet(std::function<void(ConfigSheet&)> drive) {
        dialogs.handlers.push_back([drive = std::move(drive)](QDialog& dialog) {
            auto* sheet = qobject_cast<ConfigSheet*>(&dialog);
            QVERIFY(sheet);
            drive(*sheet);
            if (sheet->isVisible()) sheet->press_cancel();
        });
        return *this;
    }
    // Queues a handler for a dialog that follows those already queued, such as the page notice
    // after the sheet or the remote-server question on its own.
    Run& then(std::function<void(QDialog&)> handler) {
        dialogs.handlers.push_back(std::move(handler));
        return *this;
    }
    // Runs setdesk with the given command-line words; the queued handlers act while it runs. The
    // exit code is kept, and *this is returned so that a chain can end with run().
    Run& run(const std::vector<std::string>& words = {}) {
        exit_code = run_setdesk(words);
        return *this;
    }
};

// Stops the whole test binary with qFatal when no child of that type and name exists, instead of
// handing back a null pointer.
template <typename T>
T* control(QWidget& sheet, const char* name) {
    T* found = sheet.findChild<T*>(name);
    if (!found) qFatal("no control named %s", name);
    return found;
}

} // namespace

class SetdeskProgram : public QObject {
    Q_OBJECT
  private slots:
    // Every case must end with exit code 1, exactly one error box captioned "Portico Server
    // Admin", and no dialog at all.
    void start_up_failures_end_the_program_before_any_window() {
        struct Case {
            const char* what;
            std::vector<std::string> words;
            std::string message;
        };
        const Case cases[] = {
            {"no server key",
             {},
             "There was an installation problem. The setup data for the server appears to be "
             "missing from the registry."},
            {"unknown option", {"-x"}, "Unknown command line option: \"x\"\n"},
            {"-r without machine", {"-d", "-r"}, "Command line option requires an argument: \"r\"\n"},
            {"unreachable machine",
             {"-r", "nosuch.invalid"},
             "Failed to connect to registry on \"nosuch.invalid\"."},
            {"machine behind -r",
             {"-rnosuch.invalid"},
             "Failed to connect to registry on \"nosuch.invalid\"."},
            {"no registry file", {}, "Failed to create app profile. Are you an administrator?"},
        };
        // With /bin/false as the remote shell, connecting to any machine given with -r fails,
        // which produces the "Failed to connect" cases.
        qputenv("PORTICO_REMOTE_SHELL", "/bin/false");
        for (const Case& c : cases) {
            TestRegistry registry;
            // The expected message selects the set-up: the installation case removes the server
            // key, and the app-profile case points PORTICO_REGISTRY at a file inside a directory
            // that does not exist.
            if (c.message.find("installation") != std::string::npos) registry.remove_key("");
            if (c.message.find("app profile") != std::string::npos)
                qputenv("PORTICO_REGISTRY", registry.dir("missing/registry.db").toLocal8Bit());
            Run r;
            r.run(c.words);
            QVERIFY2(r.exit_code == 1, c.what);
            QCOMPARE(r.boxes.shown.size(), size_t(1));
            QCOMPARE(q(r.boxes.last_text()), q(c.message));
            QVERIFY(r.boxes.shown[0].icon == ui::Icon::Error);
            QCOMPARE(q(r.boxes.shown[0].caption), QString("Portico Server Admin"));
            QVERIFY(r.dialogs.seen.empty());
        }
        qunsetenv("PORTICO_REMOTE_SHELL");
    }

    // "-r -" and "-r-" both make the program ask for the machine. Rejecting the question ends the
    // run with code 1 and no box. Accepting it tries the name exactly as typed, backslashes
    // included.
    void remote_server_dialog_asks_for_the_machine() {
        TestRegistry registry;
        qputenv("PORTICO_REMOTE_SHELL", "/bin/false");
        {
            Run r;
            r.then([](QDialog& ask) {
                QCOMPARE(ask.objectName(), QString("remote_server"));
                ask.reject();
            });
            r.run({"-r", "-"});
            QCOMPARE(r.exit_code, 1);
            QVERIFY(r.boxes.shown.empty());
            QCOMPARE(r.dialogs.seen, std::vector<std::string>{"remote_server"});
        }
        Run r;
        r.then([](QDialog& ask) {
            control<QLineEdit>(ask, "machine")->setText("\\\\far.invalid");
            ask.accept();
        });
        r.run({"-r-"});
        QCOMPARE(r.exit_code, 1);
        QCOMPARE(q(r.boxes.last_text()), QString("Failed to connect to registry on \"\\\\far.invalid\"."));
        QCOMPARE(r.dialogs.seen, std::vector<std::string>{"remote_server"});
        qunsetenv("PORTICO_REMOTE_SHELL");
    }

    // RevNumber starts at 41, so OK after only viewing the first page must leave it at 42. Flags
    // must be 0x100 in the profile, stored as REG_BINARY.
    void ok_after_only_viewing_general_raises_revnumber_and_stores_flags() {
        TestRegistry registry;
        registry.set_number("", "RevNumber", 41);
        Run r;
        r.with_sheet([](ConfigSheet& sheet) { QVERIFY(sheet.press_ok()); }).run({"-d"});
        QCOMPARE(r.exit_code, 0);
        QVERIFY(r.boxes.shown.empty());
        QCOMPARE(registry.number("", "RevNumber"), std::optional<uint32_t>(42));
        QCOMPARE(registry.number(profile, "Flags"), std::optional<uint32_t>(0x100));
        QCOMPARE(registry.value(profile, "Flags")->type, uint32_t(reg::REG_BINARY));
    }

    // A fresh registry holds RevNumber 1, and a plain Cancel keeps it there. After Apply Now,
    // Cancel acts as Close: the applied ServerAdmin stays, and the single raise brings RevNumber
    // to 2.
    void cancel_leaves_revnumber_unless_apply_now_came_first() {
        TestRegistry registry;
        Run cancelled;
        cancelled.with_sheet([](ConfigSheet& sheet) { sheet.press_cancel(); }).run();
        QCOMPARE(cancelled.exit_code, 0);
        QCOMPARE(registry.number("", "RevNumber"), std::optional<uint32_t>(1));

        Run applied;
        applied
            .with_sheet([](ConfigSheet& sheet) {
                type_into(control<QLineEdit>(sheet, "server_admin"), "admin@example.org");
                QVERIFY(sheet.apply_now());
                QVERIFY(sheet.cancel_is_close());
                sheet.press_cancel();
            })
            .run();
        QCOMPARE(registry.string("", "ServerAdmin"), std::string("admin@example.org"));
        QCOMPARE(registry.number("", "RevNumber"), std::optional<uint32_t>(2));
    }

    // RevNumber is stored as REG_DWORD, but the sheet reads numbers only as REG_BINARY. The raise
    // at the end fails, which shows as a warning, yet the run still exits 0.
    void a_revnumber_that_cannot_be_read_is_reported_at_the_end() {
        TestRegistry registry;
        registry.set_number("", "RevNumber", 5, reg::REG_DWORD);
        Run r;
        r.with_sheet([](ConfigSheet& sheet) { sheet.press_ok(); }).run({"-d"});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(q(r.boxes.last_text()),
                 QString("Failed to read value (wrong data type) RevNumber, code = 0"));
        QVERIFY(r.boxes.shown.back().icon == ui::Icon::Warning);
        // Flags are stored all the same.
        QCOMPARE(registry.number(profile, "Flags"), std::optional<uint32_t>(0x100));
    }

    // Visiting the CGI page shows the page notice after the sheet. Closing it unchecked leaves
    // Flags at 0; checking "dont_display" sets 0x04, and the next run then shows no notice.
    void a_notice_is_shown_until_its_box_is_checked_then_remembered() {
        TestRegistry registry;
        auto visit_cgi = [](ConfigSheet& sheet) {
            sheet.set_active_page(CGI);
            QCOMPARE(sheet.active_index(), int(CGI));
        };
        auto close_notice = [](bool dont_display) {
            return [dont_display](QDialog& notice) {
                QCOMPARE(notice.objectName(), QString("page_notice"));
                QCOMPARE(notice.findChild<QLabel*>("notice_text")->text(),
                         QString("This page is for advanced users only.\nWe cannot provide support for CGI "
                                 "operation if you customize these items."));
                control<QCheckBox>(notice, "dont_display")->setChecked(dont_display);
                notice.accept();
            };
        };
        // Both passes share one registry, so the true pass starts from the Flags that the false
        // pass left, which is 0.
        for (bool check : {false, true}) {
            Run r;
            r.with_sheet(visit_cgi).then(close_notice(check)).run();
            QCOMPARE(r.dialogs.seen, (std::vector<std::string>{"config_sheet", "page_notice"}));
            QCOMPARE(registry.number(profile, "Flags"), std::optional<uint32_t>(check ? 0x04 : 0));
        }
        Run again;
        again.with_sheet(visit_cgi).run();
        QCOMPARE(again.dialogs.seen, std::vector<std::string>{"config_sheet"});
        QVERIFY(again.dialogs.unexpected.empty());
        QCOMPARE(registry.number(profile, "Flags"), std::optional<uint32_t>(0x04));
    }

    void a_remote_registry_is_edited_like_the_local_one() {
        // The far machine is reached through a remote shell that runs the far command here, on a
        // registry file of its own; the program's profile stays in the local registry.
        TestRegistry far;
        TestRegistry local; // PORTICO_REGISTRY names this one now
        const QString shell = local.dir("shell");
        QFile script(shell);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The loop leaves the shell's last argument in $last, and exec runs it here, so the host
        // name is ignored and the remote command runs locally.
        script.write("#!/bin/sh\nfor last; do :; done\nexec /bin/sh -c \"$last\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PORTICO_REMOTE_SHELL", shell.toLocal8Bit());
        // The far side is PORTICO_REG serving far's own registry file, so the writes for machine
        // web1 land there.
        qputenv("PORTICO_REMOTE_REGISTRY_COMMAND",
                QByteArray::fromStdString("PORTICO_REGISTRY=" + far.file() + " " + PORTICO_REG + " serve"));

        Run r;
        r.with_sheet([](ConfigSheet& sheet) {
             type_into(control<QLineEdit>(sheet, "server_admin"), "far@example.org");
             QVERIFY(sheet.set_active_page(MAPPING));
             // A redirect from /old.html to /new.html entered with selector_1 ends up under far's
             // RedirMap key, as the checks below show.
             control<QRadioButton>(sheet, "selector_1")->click();
             type_into(control<QLineEdit>(sheet, "map_name"), "/old.html");
             type_into(control<QLineEdit>(sheet, "map_data"), "/new.html");
             control<QPushButton>(sheet, "map_add")->click();
             QVERIFY(sheet.press_ok());
         }).run({"-d", "-r", "web1"});
        QCOMPARE(r.exit_code, 0);
        QVERIFY(r.boxes.shown.empty());
        QCOMPARE(far.string("", "ServerAdmin"), std::string("far@example.org"));
        QCOMPARE(far.string("RedirMap", "/old.html"), std::string("/new.html"));
        QCOMPARE(far.number("", "RevNumber"), std::optional<uint32_t>(2));
        // The local server key stays at its defaults (ServerAdmin "webmaster@localhost", RevNumber
        // 1), while the profile Flags is written only locally.
        QCOMPARE(local.string("", "ServerAdmin"), std::string("webmaster@localhost"));
        QCOMPARE(local.number("", "RevNumber"), std::optional<uint32_t>(1));
        QCOMPARE(local.number(profile, "Flags"), std::optional<uint32_t>(0x100));
        QCOMPARE(far.number(profile, "Flags"), std::optional<uint32_t>(0));

        // A far registry without the server key.
        far.remove_key("");
        // With far's server key gone, the run stops with the same installation message as a local
        // run would, before any dialog.
        Run bare;
        bare.run({"-r", "web1"});
        QCOMPARE(bare.exit_code, 1);
        QCOMPARE(q(bare.boxes.last_text()),
                 QString("There was an installation problem. The setup data for the "
                         "server appears to be missing from the registry."));
        QVERIFY(bare.dialogs.seen.empty());
        qunsetenv("PORTICO_REMOTE_SHELL");
        qunsetenv("PORTICO_REMOTE_REGISTRY_COMMAND");
    }

    void a_running_server_picks_up_a_change_made_through_the_sheet() {
        kestrel::test::TestServer server;
        // TCP Port is rewritten so that the sheet can read it.
        server.set_number("", "TCP Port", server.port()); // the sheet reads numbers as REG_BINARY only
        server.write_file("htdocs/notes.xyz", "notes\n");
        QVERIFY(server.start());
        QVERIFY(server.get("/notes.xyz").header("Content-Type") != "text/x-portico-notes");

        // The sheet edits the running server's own registry; the variable is unset right after the
        // run so that later steps do not inherit it.
        qputenv("PORTICO_REGISTRY", QByteArray::fromStdString(server.registry_file()));
        Run r;
        r.with_sheet([](ConfigSheet& sheet) {
             QVERIFY(sheet.set_active_page(MAPPING));
             // Maps the extension "xyz" to text/x-portico-notes with selector_5; after OK,
             // RevNumber goes from 1 to 2.
             control<QRadioButton>(sheet, "selector_5")->click();
             type_into(control<QLineEdit>(sheet, "map_name"), "xyz");
             type_into(control<QLineEdit>(sheet, "map_data"), "text/x-portico-notes");
             control<QPushButton>(sheet, "map_add")->click();
             QVERIFY(sheet.press_ok());
         }).run();
        qunsetenv("PORTICO_REGISTRY");
        QCOMPARE(r.exit_code, 0);
        QVERIFY(r.boxes.shown.empty());
        QCOMPARE(server.number("", "RevNumber"), std::optional<uint32_t>(2));

        // The server looks at RevNumber every 5 seconds and re-loads between connections.
        std::string type;
        // Polls every 250 ms for up to 60 s, well past the server's 5-second RevNumber check and
        // its wait for a moment with no connection.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(250))) {
            type = server.get("/notes.xyz").header("Content-Type");
            if (type == "text/x-portico-notes") break;
        }
        QCOMPARE(q(type), QString("text/x-portico-notes"));
        // The reload must leave the server running.
        QVERIFY(server.running());
    }
};

int main(int argc, char** argv) {
    // The application object is created before qExec, so that the dialogs and widgets the slots
    // create have one; qExec then runs each private slot as a test.
    portico::ui::Application app(argc, argv);
    SetdeskProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "program_test.moc"
