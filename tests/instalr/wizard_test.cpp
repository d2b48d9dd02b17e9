// wizard_test.cpp -- instalr's wizard on the offscreen platform: every page driven with its real
// widgets, wrong answers refused with a message, a real installation from the staged tree with a real
// server, the uninstall's refusal and questions, and a picture of every page.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "install_support.h"
#include "messagebox.h"
#include "screens.h"
#include "setupwizard.h"

#include <filesystem>

namespace fs = std::filesystem;
namespace ui = portico::ui;
using namespace instalrtest;

namespace {

// Registry key under which the installation stores the server's values; the test sets the port
// there before installing and reads the stored values back afterwards.
constexpr const char* SERVER = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";

template <typename T>
T* child(QWidget& w, const char* name) {
    // Looks a widget up by object name among all descendants of the page.
    T* found = w.findChild<T*>(name);
    // qFatal ends the whole test process, so callers never get null and can dereference the result
    // directly.
    if (!found) qFatal("no widget %s", name);
    return found;
}

} // namespace

class WizardTest : public QObject {
    Q_OBJECT
  private slots:
    void installAndUninstall();
};

// The steps depend on each other and must stay in this order. The second wizard finds the registry
// values and files the first one left, and the uninstall is refused only while that first server
// is still running.
void WizardTest::installAndUninstall() {
    tooltest::TempDir dir;
    instalr::Environment env;
    env.registry = dir.file("registry.db");
    env.unit_dir = dir.file("units");
    env.applications = dir.file("applications");
    env.root = true;
    env.systemd = false;
    env.home = dir.path().string();
    const std::string dest = dir.file("portico");
    const uint16_t port = free_port();
    // Records every message box shown while it lives. last_text gives the latest one, shown holds
    // all of them, and answers supplies the replies the test expects in turn.
    ui::MessageBoxRecorder boxes;

    // Keeps the server's pid past the end of the wizard's block, so the server can be stopped
    // later, before the uninstall questions.
    int server = 0;
    {
        // The first wizard lives only inside this block, so the registry and HTTP checks after it
        // see what is left once it is destroyed.
        instalr::SetupWizard wizard(env, staged_tree());
        wizard.show();
        QCOMPARE(wizard.currentId(), int(instalr::SetupWizard::Welcome));
        QVERIFY(child<QLabel>(wizard, "welcomeText")->text().contains("Setup installs"));
        ui::save_screen(wizard, "instalr", "welcome");
        // The server of this test listens on a free port; the installation keeps the value.
        set_number(env.registry, SERVER, "TCP Port", port);

        wizard.next();
        QCOMPARE(wizard.currentId(), int(instalr::SetupWizard::Destination));
        // The proposed default is replaced by dest under the temporary directory before the page
        // is left, so nothing is written to /opt.
        QCOMPARE(child<QLineEdit>(wizard, "destination")->text(), QString("/opt/portico"));
        ui::save_screen(wizard, "instalr", "destination");
        // Empty, and the source itself: refused with a message, the page stays.
        child<QLineEdit>(wizard, "destination")->setText("");
        wizard.next();
        QCOMPARE(wizard.currentId(), int(instalr::SetupWizard::Destination));
        QVERIFY(boxes.last_text().find("Please enter the directory") != std::string::npos);
        // The staged tree with a trailing slash is still taken as the source and refused.
        child<QLineEdit>(wizard, "destination")->setText(QString::fromStdString(staged_tree() + "/"));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(instalr::SetupWizard::Destination));
        QVERIFY(boxes.last_text().find("installs from") != std::string::npos);
        child<QLineEdit>(wizard, "destination")->setText(QString::fromStdString(dest));
        wizard.next();

        QCOMPARE(wizard.currentId(), int(instalr::SetupWizard::Names));
        ui::save_screen(wizard, "instalr", "names");
        // With nothing typed on the names page, the server name is the first field complained
        // about.
        wizard.next();
        QCOMPARE(wizard.currentId(), int(instalr::SetupWizard::Names));
        QCOMPARE(boxes.last_text(), std::string("Please enter the server name."));
        child<QLineEdit>(wizard, "serverName")->setText("localhost");
        // 65 characters, one past the 64-character limit that the refusal names.
        child<QLineEdit>(wizard, "admin")->setText(QString(65, 'a'));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(instalr::SetupWizard::Names));
        QVERIFY(boxes.last_text().find("64 characters") != std::string::npos);
        child<QLineEdit>(wizard, "admin")->setText("webmaster@localhost");
        wizard.next();

        QCOMPARE(wizard.currentId(), int(instalr::SetupWizard::Documents));
        QCOMPARE(child<QLineEdit>(wizard, "docroot")->text(), QString("htdocs"));
        QCOMPARE(child<QLineEdit>(wizard, "index")->text(), QString("index.html"));
        ui::save_screen(wizard, "instalr", "documents");
        child<QLineEdit>(wizard, "index")->setText("");
        // With the index left empty, the box count must not change, so an empty index is not
        // refused. The registry check after the block shows it stored as "index.html".
        const size_t boxes_before = boxes.shown.size();
        // Leaving the documents page runs the installation itself, which arrives at Progress with
        // an outcome already set.
        wizard.next(); // installs

        QCOMPARE(wizard.currentId(), int(instalr::SetupWizard::Progress));
        QCOMPARE(boxes.shown.size(), boxes_before);
        // On failure, prints the installer's own error text.
        QVERIFY2(wizard.outcome().ok, wizard.outcome().error.c_str());
        server = wizard.outcome().server_pid;
        QVERIFY(server > 0);
        ui::save_screen(wizard, "instalr", "progress");
        wizard.next();
        QCOMPARE(wizard.currentId(), int(instalr::SetupWizard::Finished));
        QVERIFY(child<QLabel>(wizard, "url")->text().contains("http://localhost/"));
        ui::save_screen(wizard, "instalr", "finished");
    }
    QCOMPARE(value(env.registry, SERVER, "ServerRoot"), dest);
    QCOMPARE(value(env.registry, SERVER, "ServerName"), std::string("localhost"));
    QCOMPARE(value(env.registry, std::string(SERVER) + "\\DirIndex", "IndexDoc"), std::string("index.html"));
    // A real request on the chosen port proves that the started server serves the installed
    // document root.
    QVERIFY(http_get(port, "/").find("Welcome to Portico") != std::string::npos);

    // Installed now: the welcome page says so; the uninstall refuses while the server runs.
    instalr::SetupWizard again(env, staged_tree());
    again.show();
    QVERIFY(child<QLabel>(again, "welcomeText")->text().contains("already installed"));
    ui::save_screen(again, "instalr", "welcome-installed");
    // While the server runs, the uninstall shows only RUNNING_MESSAGE and removes nothing: the
    // binary below is still there.
    child<QPushButton>(again, "uninstallButton")->click();
    QCOMPARE(boxes.last_text(), std::string(instalr::RUNNING_MESSAGE));
    QVERIFY(fs::exists(dest + "/bin/kestrel32"));

    // Stopped: three questions; No to the files keeps them, Yes to the keys deletes those.
    stop_server(server);
    // Replies in question order: remove service Yes, delete keys Yes, delete files No, then Ok for
    // the fourth box.
    boxes.answers = {ui::Answer::Yes, ui::Answer::Yes, ui::Answer::No, ui::Answer::Ok};
    const size_t before = boxes.shown.size();
    child<QPushButton>(again, "uninstallButton")->click();
    // Three questions plus one further box, which takes the final Ok.
    QCOMPARE(boxes.shown.size(), before + 4);
    QCOMPARE(boxes.shown[before].text, std::string("Remove WebServer service?"));
    QCOMPARE(boxes.shown[before].caption, std::string("Setup: Uninstall"));
    QCOMPARE(boxes.shown[before + 1].text, std::string("Delete Portico registry keys?"));
    QCOMPARE(boxes.shown[before + 2].text, "Delete " + dest + "?");
    QVERIFY(fs::exists(dest + "/bin/kestrel32"));
    // Yes to the keys removes the whole SOFTWARE\Arvel key, not only the WebServer part.
    QVERIFY(!key_exists(env.registry, "SOFTWARE\\Arvel"));
    // After the uninstall, the welcome text switches back to the fresh-install wording.
    QVERIFY(child<QLabel>(again, "welcomeText")->text().contains("Setup installs"));
}

// The moc include below is needed because a Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
