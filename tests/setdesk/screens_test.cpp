// screens_test.cpp -- pictures of the configuration program: every page of the sheet and every dialog,
// on the shipped seed, written to build/screens/setdesk-<window>.png.
#include "exceptions.h"
#include "notice_dialog.h"
#include "screens.h"
#include "setdesk_fixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

using namespace setdesk;
using namespace setdesk::test;
namespace ui = portico::ui;

// Each slot builds its own test registry and sheet, then writes one picture per window through
// save.
class SetdeskScreens : public QObject {
    Q_OBJECT
  private:
    // save_screen returns the path it wrote, or an empty string when saving failed; loading the
    // file back as an image checks that it is readable.
    void save(QWidget& window, const char* name) {
        const std::string path = ui::save_screen(window, "setdesk", name);
        QVERIFY2(!path.empty(), name);
        QVERIFY(!QImage(QString::fromStdString(path)).isNull());
    }

  private slots:
    void every_page() {
        TestRegistry registry;
        SheetUnderTest s;
        // Picture names in the order of the sheet's pages, indexed by page number in the loop.
        const char* names[] = {"general", "mapping", "indexing", "users",
                               "groups",  "access",  "logging",  "cgi"};
        for (int page = 0; page < s.sheet->page_count(); ++page) {
            QVERIFY(s.activate(page));
            save(*s.sheet, names[page]);
        }
        // Paging through every page must not raise a single message box.
        QVERIFY(s.boxes.shown.empty());
        // The Mapping page on a map with a default value, its row selected.
        QVERIFY(s.activate(MAPPING));
        // Clicking selector_5 picks a map row, and the typed name fills its field, giving the
        // populated view of the page.
        s.find<QRadioButton>("selector_5")->click();
        type_into(s.find<QLineEdit>("map_name"), "html");
        save(*s.sheet, "mapping-types");
    }

    void dialogs() {
        TestRegistry registry;
        SheetUnderTest s(0);
        // Handlers are consumed in order, one per modal dialog; this first one answers the notice
        // that the CGI page raises when it comes to the front.
        s.dialogs.handlers.push_back([this](QDialog& notice) {
            save(notice, "notice");
            notice.accept();
        });
        QVERIFY(s.activate(CGI));
        QCOMPARE(s.dialogs.seen, std::vector<std::string>{"page_notice"});

        s.dialogs.handlers.push_back([this](QDialog& about) {
            save(about, "about");
            about.accept();
        });
        s.sheet->show_about();

        RemoteServerDialog ask;
        s.dialogs.handlers.push_back([this](QDialog& dialog) {
            save(dialog, "remote-server");
            dialog.reject();
        });
        // The handler rejects the dialog, so exec_modal returns without applying anything.
        ui::exec_modal(ask);
        // No dialog appeared without a handler queued for it.
        QVERIFY(s.dialogs.unexpected.empty());

        // The message box is built but never run, so it can be pictured without blocking the test.
        auto box = ui::build_message_box(s.sheet.get(),
                                         {"Receive timeout below 10 sec. is not a good idea.",
                                          std::string(app_title), ui::Icon::Exclamation, ui::Buttons::Ok});
        save(*box, "message");
    }
};

int main(int argc, char** argv) {
    // The application object is created before the test object so every widget the test builds has
    // an application.
    portico::ui::Application app(argc, argv);
    SetdeskScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "screens_test.moc"
