// ui_test.cpp -- the window layer: property sheet operations, message boxes, modal dialogs, the
// exception hook, Help and pictures, driven through real widgets on the offscreen platform.
#include "dialog.h"
#include "exceptions.h"
#include "help.h"
#include "messagebox.h"
#include "property_sheet.h"
#include "screens.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <stdexcept>

using namespace portico::ui;

namespace {

// A page that logs every operation as "<caption>:<operation>" and can be told to refuse or throw.
class LogPage : public PropertyPage {
  public:
    // The log is held by reference and shared by every page of a sheet, so one list records the
    // order of operations across pages. It must outlive the page.
    LogPage(QString caption, QStringList& log) : PropertyPage(caption), log_(log) {
        edit = new QLineEdit(this);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(edit);
    }
    void on_init_dialog() override { note("init"); }
    bool on_set_active() override {
        note("set_active");
        return true;
    }
    bool on_kill_active() override {
        note("kill_active");
        // Returning false keeps this page in front. Moving focus to its edit lets the refusal test
        // check that focus stays inside the refusing page.
        if (refuse_leave) edit->setFocus();
        return !refuse_leave;
    }
    // The throw comes before any state changes, so a failing page stays modified. A modified page
    // clears its flag and calls cancel_to_close, which the apply test sees as a Cancel button
    // reading Close.
    bool on_apply() override {
        note("apply");
        if (throw_on_apply) throw std::runtime_error("Failed to set value Port, code = 5");
        if (is_modified()) {
            set_modified(false);
            cancel_to_close();
        }
        return true;
    }
    void on_cancel() override { note("cancel"); }

    QLineEdit* edit = nullptr;
    bool refuse_leave = false;
    bool throw_on_apply = false;

  private:
    void note(const char* what) { log_ << caption() + ":" + what; }
    QStringList& log_;
};

struct Sheet {
    QStringList log;
    // log is declared before sheet, so it is built first and destroyed last, after the pages that
    // hold a reference to it.
    PropertySheet sheet{"Test Sheet"};
    LogPage* a = nullptr;
    LogPage* b = nullptr;
    LogPage* c = nullptr;
    Sheet() {
        // Ownership of each page passes into add_page, so a, b and c are non-owning pointers. The
        // pages take tab indices 0, 1 and 2 in this order.
        a = static_cast<LogPage*>(sheet.add_page(std::make_unique<LogPage>("A", log)));
        b = static_cast<LogPage*>(sheet.add_page(std::make_unique<LogPage>("B", log)));
        c = static_cast<LogPage*>(sheet.add_page(std::make_unique<LogPage>("C", log)));
        // Showing the sheet initialises and activates only page A, as the first test's log shows.
        sheet.show();
    }
};

} // namespace

class UiTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { set_app_title("Portico Test"); }

    // B is initialised only on its first activation, and returning to A logs set_active without a
    // second init. C is never activated and stays uninitialised, although its tab already exists.
    void pages_initialise_once_when_first_shown() {
        Sheet s;
        QCOMPARE(s.log, QStringList({"A:init", "A:set_active"}));
        QVERIFY(s.sheet.set_active_page(1));
        QVERIFY(s.sheet.set_active_page(0));
        QVERIFY(s.sheet.set_active_page(1));
        QCOMPARE(s.log, QStringList({"A:init", "A:set_active", "A:kill_active", "B:init", "B:set_active",
                                     "B:kill_active", "A:set_active", "A:kill_active", "B:set_active"}));
        QVERIFY(!s.c->is_initialised());
        QCOMPARE(s.sheet.tabs()->tabText(2), QString("C"));
    }

    void a_page_that_refuses_to_leave_stays_in_front_with_its_focus() {
        Sheet s;
        // The window is activated so it can hold keyboard focus. Focus arrives through the event
        // loop, hence QTRY_COMPARE rather than QCOMPARE.
        s.sheet.activateWindow();
        s.a->refuse_leave = true;
        // A's refusal makes the switch fail before C is touched, so both the sheet's index and the
        // tab widget stay at 0.
        QVERIFY(!s.sheet.set_active_page(2));
        QCOMPARE(s.sheet.active_index(), 0);
        QCOMPARE(s.sheet.tabs()->currentIndex(), 0);
        QVERIFY(!s.c->is_initialised());
        QTRY_COMPARE(s.sheet.focusWidget(), s.a->edit);
    }

    void apply_now_applies_the_other_pages_first_then_validates_the_front_one() {
        Sheet s;
        s.sheet.set_active_page(1);
        s.sheet.set_active_page(0);
        // The Apply button is enabled only while some page is marked modified.
        QVERIFY(!s.sheet.apply_button()->isEnabled());
        s.b->set_modified();
        QVERIFY(s.sheet.apply_button()->isEnabled());
        s.log.clear();
        // Pages other than the front one are applied first, in tab order. Then A must agree to be
        // left before it is applied itself.
        QVERIFY(s.sheet.apply_now());
        // C was never shown: it is asked too, and has nothing to write.
        QCOMPARE(s.log, QStringList({"B:apply", "C:apply", "A:kill_active", "A:apply"}));
        QVERIFY(!s.c->is_initialised());
        // B's apply cleared its flag, so no page is modified and Apply turns off again.
        QVERIFY(!s.sheet.apply_button()->isEnabled());
        QVERIFY(s.sheet.cancel_is_close());
        QCOMPARE(s.sheet.cancel_button()->text(), QString("Close"));
        QVERIFY(s.sheet.isVisible());

        s.log.clear();
        s.a->refuse_leave = true;
        // With A refusing, apply_now returns false after B and C were already applied, and A's
        // apply never runs.
        QVERIFY(!s.sheet.apply_now());
        QCOMPARE(s.log, QStringList({"B:apply", "C:apply", "A:kill_active"}));
    }

    void ok_closes_accepted_only_when_every_page_applied() {
        Sheet s;
        // A refusing page blocks OK, so the sheet stays visible. A second click after the refusal
        // is lifted closes it as accepted.
        s.a->refuse_leave = true;
        QTest::mouseClick(s.sheet.ok_button(), Qt::LeftButton);
        QVERIFY(s.sheet.isVisible());
        s.a->refuse_leave = false;
        QTest::mouseClick(s.sheet.ok_button(), Qt::LeftButton);
        QVERIFY(!s.sheet.isVisible());
        QCOMPARE(s.sheet.result(), int(QDialog::Accepted));
    }

    void cancel_closes_without_applying() {
        Sheet s;
        s.a->set_modified();
        s.log.clear();
        // Only A, the one page shown, is told to cancel, and nothing is applied even though A is
        // modified.
        QTest::mouseClick(s.sheet.cancel_button(), Qt::LeftButton);
        QCOMPARE(s.log, QStringList({"A:cancel"}));
        QCOMPARE(s.sheet.result(), int(QDialog::Rejected));
    }

    void an_exception_in_a_page_operation_is_reported_and_the_sheet_stays_open() {
        // The recorder is created before the sheet, so it is already in place for the box raised
        // during the OK click.
        MessageBoxRecorder boxes;
        Sheet s;
        s.a->throw_on_apply = true;
        QTest::mouseClick(s.sheet.ok_button(), Qt::LeftButton);
        QVERIFY(s.sheet.isVisible());
        QCOMPARE(boxes.shown.size(), size_t(1));
        // The box carries the exception text, uses the title set in initTestCase as its caption,
        // and has a warning icon.
        QCOMPARE(boxes.shown[0].text, std::string("Failed to set value Port, code = 5"));
        QCOMPARE(boxes.shown[0].caption, std::string("Portico Test"));
        QVERIFY(boxes.shown[0].icon == Icon::Warning);
    }

    void guarded_handlers_report_through_the_hook() {
        QPushButton button("Go");
        std::vector<std::string> reported;
        set_exception_hook([&](const std::exception& e) { reported.push_back(e.what()); });
        int after = 0;
        // on() wraps the handler, so its exception goes to the hook instead of escaping. The
        // ++after following the throw never runs.
        on(&button, &QPushButton::clicked, &button, [&] {
            throw std::runtime_error("Failed to open key DirIndex, code = 2");
            ++after;
        });
        on(&button, &QPushButton::clicked, &button, [&](bool) { ++after; });
        button.click();
        // reported is a local captured by reference, so the hook is cleared before the test goes
        // on and returns.
        set_exception_hook({});
        QCOMPARE(reported, std::vector<std::string>({"Failed to open key DirIndex, code = 2"}));
        QCOMPARE(after, 1); // the next handler of the same click still runs

        // Application::notify() is the last guard for an event handler that has none of its own.
        struct Thrower : QObject {
            bool event(QEvent* e) override {
                if (e->type() == QEvent::User) throw std::runtime_error("escaped");
                return QObject::event(e);
            }
        } thrower;
        MessageBoxRecorder boxes;
        // main builds an Application, so qApp casts to it and sendEvent passes through its
        // notify().
        QVERIFY(qobject_cast<Application*>(qApp));
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &event);
        // With the hook cleared, the escaped exception ends up as a message box carrying its text.
        QCOMPARE(boxes.last_text(), std::string("escaped"));
    }

    void message_boxes_are_recorded_and_answered_in_turn() {
        MessageBoxRecorder boxes;
        // Queued answers are used in order. The second YesNo box, with the queue empty, gets Yes,
        // and the Information box gets Ok.
        boxes.answers = {Answer::No};
        QCOMPARE(message_box(nullptr, "Delete it?", Icon::Question, Buttons::YesNo), Answer::No);
        QCOMPARE(message_box(nullptr, "Again?", Icon::Question, Buttons::YesNo), Answer::Yes);
        // This overload takes an explicit caption, while the other calls use the application
        // title.
        QCOMPARE(message_box(nullptr, "Gone.", "Other", Icon::Information), Answer::Ok);
        QCOMPARE(boxes.shown.size(), size_t(3));
        QCOMPARE(boxes.shown[0].caption, std::string("Portico Test"));
        QVERIFY(boxes.shown[0].buttons == Buttons::YesNo);
        QCOMPARE(boxes.shown[2].caption, std::string("Other"));
        QVERIFY(boxes.shown[2].icon == Icon::Information);
        // Exclamation and Warning are the same value, so either name is recorded as Warning.
        QVERIFY(Icon::Exclamation == Icon::Warning);

        // Icon::Error maps to QMessageBox::Critical, and the text and caption go to the box's text
        // and window title.
        auto box = build_message_box(nullptr, {"Text", "Caption", Icon::Error, Buttons::OkCancel});
        QCOMPARE(box->windowTitle(), QString("Caption"));
        QCOMPARE(box->text(), QString("Text"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
    }

    void modal_dialogs_are_driven_in_their_own_loop() {
        // While the driver lives, each exec_modal call hands the shown dialog to the next queued
        // handler. Handlers find widgets by object name.
        DialogDriver driver;
        QDialog dialog;
        dialog.setObjectName("ask");
        auto* edit = new QLineEdit(&dialog);
        edit->setObjectName("name");
        driver.handlers.push_back([](QDialog& d) {
            QVERIFY(d.isVisible());
            d.findChild<QLineEdit*>("name")->setText("\\\\server");
            d.accept();
        });
        QCOMPARE(exec_modal(dialog), int(QDialog::Accepted));
        QCOMPARE(edit->text(), QString("\\\\server"));

        QDialog stray;
        stray.setObjectName("stray");
        // With no handler left the dialog is rejected, and its name is recorded in unexpected as
        // well as in seen.
        QCOMPARE(exec_modal(stray), int(QDialog::Rejected));
        QCOMPARE(driver.seen, std::vector<std::string>({"ask", "stray"}));
        QCOMPARE(driver.unexpected, std::vector<std::string>({"stray"}));
    }

    void help_opens_the_page_at_its_keyword_through_the_browser_command() {
        QTemporaryDir dir;
        QFile page(dir.filePath("prog.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<html></html>");
        page.close();
        const QString out = dir.filePath("opened.txt");
        const QString browser = dir.filePath("browser.sh");
        QFile script(browser);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Written aside and renamed, so the test never reads a half-written file.
        script.write(
            ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".new' && mv '" + out + ".new' '" + out + "'\n")
                .toUtf8());
        script.close();
        // The owner execute bit lets the help command be run as a program.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The page is looked up in PORTICO_HELP_DIR and opened by running PORTICO_HELP_COMMAND
        // with the URL as its argument.
        qputenv("PORTICO_HELP_DIR", dir.path().toLocal8Bit());
        qputenv("PORTICO_HELP_COMMAND", browser.toLocal8Bit());

        MessageBoxRecorder boxes;
        QVERIFY(open_help(nullptr, "prog.html", "general"));
        // The output file may appear only after open_help returns, so the test polls for it for up
        // to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 20000);
        QFile opened(out);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(opened.readAll()).trimmed(),
                 QUrl::fromLocalFile(QFileInfo(page).canonicalFilePath()).toString() + "#general");

        // A missing page returns false and raises an error box naming it.
        QVERIFY(!open_help(nullptr, "missing.html"));
        QCOMPARE(boxes.last_text(), std::string("The help page missing.html cannot be found."));
        QVERIFY(boxes.shown.back().icon == Icon::Error);
        // Both variables are removed so later tests see the default help settings.
        qunsetenv("PORTICO_HELP_DIR");
        qunsetenv("PORTICO_HELP_COMMAND");
    }

    void screens_are_saved_by_program_and_window_name() {
        QTemporaryDir dir;
        // Any existing value is kept and put back at the end, but only when it was non-empty.
        const QByteArray old = qgetenv("PORTICO_SCREENS_DIR");
        qputenv("PORTICO_SCREENS_DIR", dir.filePath("shots").toLocal8Bit());
        Sheet s;
        // The picture goes to <program>-<window>.png in the screens directory. The shots
        // subdirectory did not exist beforehand.
        const std::string path = save_screen(s.sheet, "ui", "sheet");
        QCOMPARE(QString::fromStdString(path), dir.filePath("shots/ui-sheet.png"));
        QImage picture(QString::fromStdString(path));
        QVERIFY(!picture.isNull());
        // The size is in device pixels, so a 400 by 300 sheet at ratio 2 gives 800 by 600.
        QCOMPARE(picture.size(), s.sheet.size() * s.sheet.devicePixelRatio());
        qunsetenv("PORTICO_SCREENS_DIR");
        // With the variable unset, nothing is saved and the returned path is empty.
        QCOMPARE(save_screen(s.sheet, "ui", "sheet"), std::string());
        if (!old.isEmpty()) qputenv("PORTICO_SCREENS_DIR", old);
    }
};

int main(int argc, char** argv) {
    // The Application is built before the test object, so every widget and the notify() check run
    // under it.
    Application app(argc, argv);
    UiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ui_test.moc"
