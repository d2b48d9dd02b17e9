// security_pages_test.cpp -- the Users, Groups and Access Control pages driven through real widgets on
// the offscreen platform against a real registry file seeded from ARVEL.INI: what each operation
// writes, the dialogs' refusals, the questions, notices and messages, the class-list focus frame, a
// password set on the page as a real kestrel32 judges it, and pictures of every page and dialog.
#include "access_page.h"
#include "access_paths.h"
#include "config_app.h"
#include "dialog.h"
#include "exceptions.h"
#include "groups.h"
#include "groups_page.h"
#include "harness.h"
#include "messagebox.h"
#include "messages.h"
#include "notice_dialog.h"
#include "passwords.h"
#include "property_sheet.h"
#include "realm_pane.h"
#include "realms.h"
#include "registry_lists.h"
#include "screens.h"
#include "security_dialogs.h"
#include "users.h"
#include "users_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace ui = portico::ui;
namespace sec = setdesk::security;
namespace reg = portico::registry;
using Strings = std::vector<std::string>;

namespace {

// Key prefixes below the server key for realms and for protected paths; the trailing backslash
// lets a realm or path name be appended directly.
const std::string REALMS = "Authentication\\Basic\\";
const std::string ACCESS = "Access\\Basic\\";

template <typename T>
T* child(QWidget* parent, const char* name) {
    // A missing child ends the whole run through qFatal, so callers use the returned pointer
    // without a null check.
    T* found = parent->findChild<T*>(name);
    if (!found) qFatal("no child %s", name);
    return found;
}

// Item texts in the list's display order, for comparison with expected vectors.
Strings entries(const QListWidget* list) {
    Strings out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->text().toStdString());
    return out;
}

void select(QListWidget* list, const std::string& text) {
    auto found = list->findItems(QString::fromStdString(text), Qt::MatchExactly);
    // An absent entry aborts the run rather than leaving the previous selection in place.
    if (found.isEmpty()) qFatal("no entry %s", text.c_str());
    list->setCurrentItem(found.front());
}

void double_click(QListWidget* list, const std::string& text) {
    auto found = list->findItems(QString::fromStdString(text), Qt::MatchExactly);
    if (found.isEmpty()) qFatal("no entry %s", text.c_str());
    QRect rect = list->visualItemRect(found.front());
    // The plain click makes the item current first, as the first press of a real double-click
    // would, so the double-click acts on the intended entry.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// Dialog fields and buttons are found by object name through child, so a wrong name aborts instead
// of failing quietly.
void set_field(QDialog& dialog, const char* name, const QString& text) {
    child<QLineEdit>(&dialog, name)->setText(text);
}

QString field(QDialog& dialog, const char* name) {
    return child<QLineEdit>(&dialog, name)->text();
}

void press_ok(QDialog& dialog) {
    child<QPushButton>(&dialog, "ok")->click();
}

using setdesk::Key;

// One sheet of the three pages over a registry file of its own.
struct Desk {
    // Opens the registry file and the server key, then adds the Users, Groups and Access pages in
    // that order, which makes them pages 0, 1 and 2 for show.
    explicit Desk(const std::string& registry_file, uint32_t flags = 0x0B) {
        // qFatal is used because a constructor cannot return early from a test the way QVERIFY
        // does.
        if (reg::open_registry_file(registry_file, app.root) != reg::ERROR_SUCCESS) qFatal("registry");
        app.server_key = setdesk::open_key(app.root, setdesk::server_key_path);
        app.flags = flags;
        users = static_cast<setdesk::UsersPage*>(sheet.add_page(std::make_unique<setdesk::UsersPage>(app)));
        groups =
            static_cast<setdesk::GroupsPage*>(sheet.add_page(std::make_unique<setdesk::GroupsPage>(app)));
        access =
            static_cast<setdesk::AccessPage*>(sheet.add_page(std::make_unique<setdesk::AccessPage>(app)));
        // A fixed size keeps the pages laid out alike in every test and picture.
        sheet.resize(640, 560);
    }
    void show(int page) {
        // Only the first call shows the sheet and waits until it is exposed; later calls just
        // switch pages, and a refused switch fails the test.
        if (!sheet.isVisible()) {
            sheet.show();
            sheet.activateWindow();
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        }
        QVERIFY(sheet.set_active_page(page));
    }
    const Key& server() const { return app.server_key; }

    // app is declared before sheet, so the sheet and the pages it was given are destroyed before
    // app.
    setdesk::ConfigApp app;
    ui::PropertySheet sheet{"Portico Server Admin"};
    // Pointers into pages the sheet took ownership of; they stay valid while the Desk lives.
    setdesk::UsersPage* users = nullptr;
    setdesk::GroupsPage* groups = nullptr;
    setdesk::AccessPage* access = nullptr;
};

// Uses the raw reg::open_key so a missing key gives a return code instead of the exception that
// setdesk::open_key throws.
bool key_exists(const Key& server, const std::string& path) {
    Key key;
    return reg::open_key(server, path, key) == reg::ERROR_SUCCESS;
}

// Each string value of the key as "name=data"; membership values have empty data, giving entries
// such as "ann=". The key must exist, or setdesk::open_key throws.
Strings values(const Key& server, const std::string& path) {
    Strings out;
    for (const auto& v : sec::string_values(setdesk::open_key(server, path)))
        out.push_back(v.name + "=" + v.data);
    return out;
}

} // namespace

class SecurityPagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::string registry_;

    // Each call opens a new Desk on the same registry file, so setup desks and the tested desk see
    // the same data.
    std::unique_ptr<Desk> desk(uint32_t flags = 0x0B) { return std::make_unique<Desk>(registry_, flags); }

  private slots:
    // Runs before every test function: a new temporary directory and a registry file filled by the
    // registry tool's import of the seed file, so each test starts from the same seeded state.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        registry_ = dir_->filePath("registry.db").toStdString();
        // PORTICO_REG and SEED_FILE are string literals that join the surrounding literals at
        // compile time; each path is single-quoted for the shell.
        std::string command = "PORTICO_REGISTRY='" + registry_ +
                              "' '" PORTICO_REG "' import '" SEED_FILE "' --under 'SOFTWARE\\Arvel'";
        // Any non-zero status from the import fails the test before it does anything.
        QCOMPARE(std::system(command.c_str()), 0);
    }
    // Dropping the directory deletes the registry file with it.
    void cleanup() { dir_.reset(); }

    void notices_show_once_unless_switched_off() {
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        // The Access notice is switched off from the start, so only the Users and Groups pages can
        // raise one.
        auto d = desk(setdesk::FLAG_NO_ACCESS_NOTICE);
        // The first notice has its checkbox ticked, which switches that page's notice off; the
        // second is only accepted.
        driver.handlers.push_back([](QDialog& notice) {
            QCOMPARE(notice.objectName(), QString("page_notice"));
            QCOMPARE(notice.windowTitle(), QString("Portico Server Admin"));
            QCOMPARE(child<QLabel>(&notice, "notice_text")->text(),
                     QString("Changes made on this page cannot be undone."));
            child<QCheckBox>(&notice, "dont_display")->setChecked(true);
            notice.accept();
        });
        driver.handlers.push_back([](QDialog& notice) { notice.accept(); });
        d->show(0);
        d->show(1);
        d->show(2);
        d->show(0);
        // Page 0 raises its notice once although it is shown twice, page 1 raises one, and page 2
        // none, giving exactly two notices.
        QCOMPARE(driver.seen, Strings({"page_notice", "page_notice"}));
        // Ticking the box on the Users notice added FLAG_NO_USERS_NOTICE to the preset flag;
        // plainly accepting the Groups notice added nothing.
        QCOMPARE(d->app.flags, uint32_t(setdesk::FLAG_NO_ACCESS_NOTICE | setdesk::FLAG_NO_USERS_NOTICE));
    }

    void realms_are_made_with_their_groups_and_the_default_stays() {
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        auto d = desk();
        d->show(0);
        setdesk::RealmPane* pane = d->users->realms();
        // Web Server is the default realm in the seed and cannot be deleted, so its delete button
        // starts disabled.
        QCOMPARE(pane->list()->currentText(), QString("Web Server"));
        QVERIFY(!pane->delete_button()->isEnabled());

        driver.handlers.push_back([&](QDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("New Authentication Realm"));
            // A name differing only in case counts as existing: the refusal shows a box, keeps the
            // dialog open and clears the field.
            set_field(dialog, "name", "web server");
            press_ok(dialog);
            QCOMPARE(boxes.last_text(), std::string("That realm already exists."));
            QVERIFY(boxes.shown.back().icon == ui::Icon::Exclamation);
            QCOMPARE(boxes.shown.back().caption, std::string("Portico Server Admin"));
            QVERIFY(dialog.isVisible());
            QCOMPARE(field(dialog, "name"), QString());
            set_field(dialog, "name", "Staff");
            press_ok(dialog);
        });
        pane->new_button()->click();
        // The handler was consumed, so exactly one dialog was shown.
        QVERIFY(driver.handlers.empty());
        QCOMPARE(pane->list()->currentText(), QString("Staff"));
        // The new realm becomes current and, not being the default, can be deleted.
        QVERIFY(pane->delete_button()->isEnabled());
        // A new realm gets a Users key and the two built-in groups Users and Administrators.
        for (const char* key : {"Staff\\Users", "Staff\\Groups\\Users", "Staff\\Groups\\Administrators"})
            QVERIFY2(key_exists(d->server(), REALMS + key), key);
        // After a change that cannot be undone, the sheet's Cancel acts as Close.
        QVERIFY(d->sheet.cancel_is_close());
        // The Groups page has a realm list of its own, filled when it comes to the front.
        d->show(1);
        // Two realms: the seeded Web Server and the new Staff.
        QCOMPARE(d->groups->realms()->list()->count(), 2);
    }

    void deleting_a_realm_takes_every_path_of_it() {
        // The temporary Desk lives until the end of this statement, so its keys are closed before
        // the next Desk opens the file.
        sec::create_realm(Desk(registry_).server(), "Staff");
        {
            // Setup desks live in their own scope so they are gone before the tested desk opens
            // the file.
            Desk setup(registry_);
            for (const char* path : {"/a", "/b", "/z"})
                sec::create_path(setup.server(), path, "Staff");
            sec::create_path(setup.server(), "/m", "Web Server");
        }
        ui::MessageBoxRecorder boxes;
        // The first delete question is answered No, the second Yes.
        boxes.answers = {ui::Answer::No, ui::Answer::Yes};
        auto d = desk();
        d->show(1);
        setdesk::RealmPane* pane = d->groups->realms();
        pane->list()->setCurrentText("Staff");
        pane->delete_button()->click();
        QCOMPARE(boxes.last_text(), std::string(sec::DELETE_REALM_QUESTION));
        QVERIFY(boxes.shown.back().icon == ui::Icon::Question);
        QVERIFY(boxes.shown.back().buttons == ui::Buttons::YesNo);
        // After the No the realm is still in place.
        QVERIFY(key_exists(d->server(), REALMS + "Staff"));
        pane->delete_button()->click();
        QVERIFY(!key_exists(d->server(), REALMS + "Staff"));
        // Paths protected only by Staff lose their whole key, while /m keeps its Web Server
        // sub-key.
        for (const char* path : {"/a", "/b", "/z"})
            QVERIFY2(!key_exists(d->server(), ACCESS + path), path);
        QVERIFY(key_exists(d->server(), ACCESS + "/m\\Web Server"));
        // The list falls back to the default realm, the only one left.
        QCOMPARE(pane->list()->currentText(), QString("Web Server"));
        QCOMPARE(pane->list()->count(), 1);
        QVERIFY(d->app.config_changed);
    }

    void users_their_passwords_and_groups() {
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        auto d = desk();
        d->show(0);
        auto* users = child<QListWidget>(d->users, "user_list");
        auto* available = child<QListWidget>(d->users, "available_groups");
        auto* member_of = child<QListWidget>(d->users, "member_of");
        auto* remove = child<QPushButton>(d->users, "remove_group");
        QVERIFY(!child<QPushButton>(d->users, "password")->isEnabled());

        driver.handlers.push_back([&](QDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("New User"));
            QCOMPARE(child<QLineEdit>(&dialog, "password")->echoMode(), QLineEdit::Password);
            set_field(dialog, "name", "ann");
            set_field(dialog, "password", "pw");
            set_field(dialog, "again", "px");
            press_ok(dialog);
            // A mismatch keeps the name but empties both password fields.
            QCOMPARE(boxes.last_text(), std::string("The two new passwords don't match."));
            QCOMPARE(field(dialog, "name"), QString("ann"));
            QCOMPARE(field(dialog, "password") + field(dialog, "again"), QString());
            set_field(dialog, "password", "pw");
            set_field(dialog, "again", "pw");
            press_ok(dialog);
        });
        child<QPushButton>(d->users, "new_user")->click();
        std::string stored = sec::stored_password_of(d->server(), "Web Server", "ann");
        // The stored form of "pw" is 13 characters and is checked with password_matches rather
        // than compared as text.
        QCOMPARE(stored.size(), size_t(13));
        QVERIFY(sec::password_matches(stored, "pw"));
        QCOMPARE(entries(users), Strings({"ann"}));
        // A new user starts as a member of Users only, which leaves Administrators available.
        QCOMPARE(entries(member_of), Strings({"Users"}));
        QCOMPARE(entries(available), Strings({"Administrators"}));

        // "Users" cannot be left, neither by the button nor by a double-click.
        select(member_of, "Users");
        QVERIFY(!remove->isEnabled());
        double_click(member_of, "Users");
        QCOMPARE(entries(member_of), Strings({"Users"}));
        double_click(available, "Administrators");
        QCOMPARE(entries(member_of), Strings({"Administrators", "Users"}));
        QVERIFY(key_exists(d->server(), REALMS + "Web Server\\Groups\\Administrators"));
        // Membership is a value named after the user, with empty data, under the group's key.
        QCOMPARE(values(d->server(), REALMS + "Web Server\\Groups\\Administrators"), Strings({"ann="}));
        select(member_of, "Administrators");
        remove->click();
        QCOMPARE(entries(available), Strings({"Administrators"}));

        driver.handlers.push_back([&](QDialog& dialog) {
            // "ANN" counts as an existing user; this refusal clears all three fields, so the retry
            // that fills only the name creates bob with an empty password.
            set_field(dialog, "name", "ANN");
            set_field(dialog, "password", "x");
            set_field(dialog, "again", "x");
            press_ok(dialog);
            QCOMPARE(boxes.last_text(), std::string("That user already exists."));
            QCOMPARE(field(dialog, "name") + field(dialog, "password") + field(dialog, "again"), QString());
            set_field(dialog, "name", "bob");
            press_ok(dialog);
        });
        child<QPushButton>(d->users, "new_user")->click();
        QCOMPARE(sec::stored_password_of(d->server(), "Web Server", "bob"), std::string());

        // An empty stored password accepts any old password.
        driver.handlers.push_back([&](QDialog& dialog) {
            // The title shows that bob is the current user after his creation.
            QCOMPARE(dialog.windowTitle(), QString("Change password for bob"));
            set_field(dialog, "old_password", "whatever");
            set_field(dialog, "new_password", "b1");
            set_field(dialog, "again", "b1");
            press_ok(dialog);
        });
        child<QPushButton>(d->users, "password")->click();
        QVERIFY(sec::password_matches(sec::stored_password_of(d->server(), "Web Server", "bob"), "b1"));

        // ann's old password is still "pw" from her creation above.
        select(users, "ann");
        driver.handlers.push_back([&](QDialog& dialog) {
            set_field(dialog, "old_password", "wrong");
            set_field(dialog, "new_password", "n1");
            set_field(dialog, "again", "n1");
            press_ok(dialog);
            // A wrong old password clears only that field.
            QCOMPARE(boxes.last_text(), std::string("The old password is incorrect."));
            QCOMPARE(field(dialog, "old_password"), QString());
            set_field(dialog, "old_password", "pw");
            set_field(dialog, "again", "n2");
            press_ok(dialog);
            QCOMPARE(boxes.last_text(), std::string("The two new passwords don't match."));
            // A mismatch clears both new fields but keeps the old password already typed.
            QCOMPARE(field(dialog, "new_password") + field(dialog, "again"), QString());
            QCOMPARE(field(dialog, "old_password"), QString("pw"));
            // Empty new passwords are accepted and store an empty password.
            set_field(dialog, "new_password", "");
            set_field(dialog, "again", "");
            press_ok(dialog);
        });
        child<QPushButton>(d->users, "password")->click();
        QCOMPARE(sec::stored_password_of(d->server(), "Web Server", "ann"), std::string());
        QVERIFY(d->sheet.cancel_is_close());
        QVERIFY(driver.unexpected.empty());
    }

    void deleting_a_user_takes_memberships_and_require_lines() {
        {
            // ann is in Users and editors, and require lines on both paths name her.
            Desk setup(registry_);
            sec::add_user(setup.server(), "Web Server", "ann", "pw");
            sec::add_user(setup.server(), "Web Server", "bob", "pw");
            sec::create_group(setup.server(), "Web Server", "editors");
            sec::add_member(setup.server(), "Web Server", "editors", "ann");
            sec::create_path(setup.server(), "/one", "Web Server");
            for (const char* line : {"user ann", "group editors", "user bob"})
                sec::add_require_line(setup.server(), "/one", line);
            sec::create_path(setup.server(), "/two", "Web Server");
            sec::add_require_line(setup.server(), "/two", "user ann");
        }
        ui::MessageBoxRecorder boxes;
        auto d = desk();
        d->show(0);
        auto* users = child<QListWidget>(d->users, "user_list");
        select(users, "ann");
        child<QPushButton>(d->users, "delete_user")->click();
        // The question is answered so that the deletion goes ahead.
        QCOMPARE(boxes.last_text(), std::string(sec::DELETE_USER_QUESTION));
        QCOMPARE(entries(users), Strings({"bob"}));
        // ann is taken out of every group she was in, and only bob remains in Users.
        QCOMPARE(values(d->server(), REALMS + "Web Server\\Groups\\editors"), Strings());
        QCOMPARE(values(d->server(), REALMS + "Web Server\\Groups\\Users"), Strings({"bob="}));
        // The remaining lines of /one are renumbered from 0001: "group editors" moves from 0002 to
        // 0001 and "user bob" from 0003 to 0002.
        QCOMPARE(values(d->server(), ACCESS + "/one\\Web Server"),
                 Strings({"0001=group editors", "0002=user bob"}));
        // /two keeps its realm key, with no lines left.
        QCOMPARE(values(d->server(), ACCESS + "/two\\Web Server"), Strings());
        // The membership list is left empty after the deletion rather than showing bob's groups.
        QCOMPARE(entries(child<QListWidget>(d->users, "member_of")), Strings());
    }

    void groups_and_their_members() {
        {
            Desk setup(registry_);
            sec::add_user(setup.server(), "Web Server", "ann", "");
            sec::add_user(setup.server(), "Web Server", "bob", "");
            sec::create_path(setup.server(), "/p", "Web Server");
        }
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        auto d = desk();
        d->show(1);
        auto* groups = child<QListWidget>(d->groups, "group_list");
        auto* members = child<QListWidget>(d->groups, "members");
        auto* non_members = child<QListWidget>(d->groups, "non_members");
        auto* delete_group = child<QPushButton>(d->groups, "delete_group");
        // Only the two built-in groups exist in the seeded realm.
        QCOMPARE(entries(groups), Strings({"Administrators", "Users"}));

        select(groups, "Users");
        // Users cannot be deleted, and its members cannot be removed by the button or by a
        // double-click.
        QVERIFY(!delete_group->isEnabled());
        QCOMPARE(entries(members), Strings({"ann", "bob"}));
        select(members, "ann");
        QVERIFY(!child<QPushButton>(d->groups, "remove_member")->isEnabled());
        double_click(members, "ann");
        QCOMPARE(entries(members), Strings({"ann", "bob"}));
        select(groups, "Administrators");
        // Administrators cannot be deleted either; ann and bob are both outside it.
        QVERIFY(!delete_group->isEnabled());
        QCOMPARE(entries(non_members), Strings({"ann", "bob"}));

        driver.handlers.push_back([&](QDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("New Group"));
            // Group names are compared without regard to case, so "users" clashes with Users.
            set_field(dialog, "name", "users");
            press_ok(dialog);
            QCOMPARE(boxes.last_text(), std::string("That group already exists."));
            set_field(dialog, "name", "editors");
            press_ok(dialog);
        });
        child<QPushButton>(d->groups, "new_group")->click();
        QCOMPARE(entries(groups), Strings({"Administrators", "Users", "editors"}));
        // The new group becomes current and, not being built in, can be deleted.
        QCOMPARE(groups->currentItem()->text(), QString("editors"));
        QVERIFY(delete_group->isEnabled());
        // Double-clicking a non-member adds them at once, writing a "bob=" value under the group's
        // key.
        double_click(non_members, "bob");
        QCOMPARE(entries(members), Strings({"bob"}));
        QCOMPARE(values(d->server(), REALMS + "Web Server\\Groups\\editors"), Strings({"bob="}));

        // A require line naming the group is added behind the page's back; deleting the group must
        // remove it too.
        sec::add_require_line(d->server(), "/p", "group editors");
        delete_group->click();
        QCOMPARE(boxes.last_text(), std::string(sec::DELETE_GROUP_QUESTION));
        QVERIFY(!key_exists(d->server(), REALMS + "Web Server\\Groups\\editors"));
        QCOMPARE(values(d->server(), ACCESS + "/p\\Web Server"), Strings());
        // Deleting a group leaves the users themselves in place.
        QCOMPARE(sec::list_users(d->server(), "Web Server"), Strings({"ann", "bob"}));
    }

    void protected_paths_classes_and_authorised_users() {
        {
            Desk setup(registry_);
            sec::create_path(setup.server(), "/", "Web Server");
            sec::add_user(setup.server(), "Web Server", "ann", "");
        }
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        auto d = desk();
        d->show(2);
        auto* paths = child<QListWidget>(d->access, "path_list");
        auto* delete_path = child<QPushButton>(d->access, "delete_path");
        auto* upper = child<setdesk::ClassListWidget>(d->access, "upper_classes");
        auto* lower = child<setdesk::ClassListWidget>(d->access, "lower_classes");
        auto* new_class = child<QPushButton>(d->access, "new_class");
        auto* delete_class = child<QPushButton>(d->access, "delete_class");
        QCOMPARE(d->access->path(), std::string("/"));
        // The root path cannot be deleted, and neither can the seeded /~stats.
        QVERIFY(!delete_path->isEnabled());
        select(paths, "/~stats");
        QVERIFY(!delete_path->isEnabled());
        // In the seeded deny-then-allow order the upper list holds the deny classes.
        QCOMPARE(child<QLabel>(d->access, "upper_title")->text(), QString("Deny &classes:"));
        QCOMPARE(entries(upper), Strings({"all"}));
        QCOMPARE(entries(lower), Strings({"127.0.0.1"}));
        // New Class stays disabled until a class list has had the focus.
        QVERIFY(!new_class->isEnabled());

        driver.handlers.push_back([&](QDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("New Protected Path"));
            QCOMPARE(child<QComboBox>(&dialog, "realm")->currentText(), QString("Web Server"));
            // Path names are compared without regard to case, so "/~STATS" clashes with /~stats.
            set_field(dialog, "path", "/~STATS");
            press_ok(dialog);
            QCOMPARE(boxes.last_text(), std::string("That path already exists."));
            QCOMPARE(field(dialog, "path"), QString());
            set_field(dialog, "path", "/private");
            press_ok(dialog);
        });
        child<QPushButton>(d->access, "new_path")->click();
        QCOMPARE(d->access->path(), std::string("/private"));
        // A new path starts in allow-then-deny order (Order 1), allowing all and denying nothing,
        // with a sub-key for its realm.
        QCOMPARE(setdesk::read_number(setdesk::open_key(d->server(), ACCESS + "/private"), "Order"), 1u);
        QCOMPARE(values(d->server(), ACCESS + "/private\\*allow"), Strings({"0001=all"}));
        QCOMPARE(values(d->server(), ACCESS + "/private\\*deny"), Strings());
        QVERIFY(key_exists(d->server(), ACCESS + "/private\\Web Server"));
        QVERIFY(child<QRadioButton>(d->access, "order_allow_deny")->isChecked());
        QCOMPARE(child<QLabel>(d->access, "upper_title")->text(), QString("Allow &classes:"));
        QCOMPARE(child<QLabel>(d->access, "realm_label")->text(), QString("Realm: Web Server"));
        QVERIFY(delete_path->isEnabled());

        // The class list that last had the focus is the target, framed in yellow.
        d->sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d->sheet));
        QTest::mouseClick(upper->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(upper->is_target());
        QCOMPARE(upper->frame_colour(), QColor(Qt::yellow));
        QCOMPARE(lower->frame_colour(), lower->palette().color(QPalette::Window));
        QVERIFY(new_class->isEnabled());

        // Queues a handler that fills the class and accepts, then opens the dialog through New
        // Class, which adds to whichever list is the target.
        auto add_class = [&](const char* entry, const char* caption) {
            driver.handlers.push_back([=](QDialog& dialog) {
                QCOMPARE(dialog.windowTitle(), QString(caption));
                set_field(dialog, "class", entry);
                press_ok(dialog);
            });
            new_class->click();
        };
        size_t boxes_before = boxes.shown.size();
        // A numeric address prefix adds the class without any box.
        add_class("10.1.", "New Allow Class");
        QCOMPARE(boxes.shown.size(), boxes_before);
        // The first host name shows the reverse-lookup notice and switches DNSRevLookup on under
        // Logs; a second host name adds no box because the lookup is already on.
        add_class("example.org", "New Allow Class");
        QCOMPARE(boxes.shown.size(), boxes_before + 1);
        QCOMPARE(boxes.last_text(), std::string(sec::REVERSE_LOOKUP_NOTICE));
        QVERIFY(boxes.shown.back().icon == ui::Icon::Information);
        QCOMPARE(setdesk::read_number(setdesk::open_key(d->server(), "Logs"), "DNSRevLookup"), 1u);
        add_class("example.net", "New Allow Class");
        QCOMPARE(boxes.shown.size(), boxes_before + 1);
        // Entries are numbered in the order they were added.
        QCOMPARE(values(d->server(), ACCESS + "/private\\*allow"),
                 Strings({"0001=all", "0002=10.1.", "0003=example.org", "0004=example.net"}));

        // Deleting the first renumbers the rest.
        select(upper, "all");
        QVERIFY(delete_class->isEnabled());
        delete_class->click();
        QCOMPARE(values(d->server(), ACCESS + "/private\\*allow"),
                 Strings({"0001=10.1.", "0002=example.org", "0003=example.net"}));

        // Moving the focus to the lower list clears the upper list's selection and takes the frame
        // from it.
        select(upper, "10.1.");
        d->sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d->sheet));
        QTest::mouseClick(lower->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(lower->is_target() && !upper->is_target());
        QVERIFY(upper->selectedItems().isEmpty());
        QCOMPARE(upper->frame_colour(), upper->palette().color(QPalette::Window));
        // In allow-then-deny order the lower list holds the deny classes, which the dialog's title
        // reflects.
        add_class("192.168.", "New Deny Class");
        QCOMPARE(values(d->server(), ACCESS + "/private\\*deny"), Strings({"0001=192.168."}));

        // Switching to deny-then-allow writes Order 0 and swaps the lists, so the upper one now
        // shows the deny class.
        child<QRadioButton>(d->access, "order_deny_allow")->click();
        QCOMPARE(setdesk::read_number(setdesk::open_key(d->server(), ACCESS + "/private"), "Order"), 0u);
        QCOMPARE(child<QLabel>(d->access, "upper_title")->text(), QString("Deny &classes:"));
        QCOMPARE(child<QLabel>(d->access, "lower_title")->text(), QString("... t&hen Allow classes:"));
        QCOMPARE(entries(upper), Strings({"192.168."}));

        // Users and groups of the path's realm.
        auto* authorized = child<QListWidget>(d->access, "authorized");
        driver.handlers.push_back([&](QDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("Available Users & Groups"));
            QCOMPARE(child<QLabel>(&dialog, "realm")->text(), QString("Realm: Web Server"));
            auto* list = child<QListWidget>(&dialog, "entries");
            // Groups are listed in brackets and users plain; OK stays disabled until an entry is
            // selected.
            QCOMPARE(entries(list), Strings({"[Administrators]", "[Users]", "ann"}));
            QVERIFY(!child<QPushButton>(&dialog, "ok")->isEnabled());
            select(list, "ann");
            press_ok(dialog);
        });
        child<QPushButton>(d->access, "add_authorized")->click();
        driver.handlers.push_back([&](QDialog& dialog) {
            // A double-click picks the entry and closes the dialog; the reject runs only if it
            // stayed open, so the test never waits on it.
            double_click(child<QListWidget>(&dialog, "entries"), "[Users]");
            if (dialog.isVisible()) dialog.reject();
        });
        child<QPushButton>(d->access, "add_authorized")->click();
        QCOMPARE(entries(authorized), Strings({"ann", "[Users]"}));
        // A user is stored as a "user <name>" line and a group as a "group <name>" line, numbered
        // in the order added.
        QCOMPARE(values(d->server(), ACCESS + "/private\\Web Server"),
                 Strings({"0001=user ann", "0002=group Users"}));
        select(authorized, "ann");
        child<QPushButton>(d->access, "remove_authorized")->click();
        // Removing ann renumbers the remaining line from 0001.
        QCOMPARE(values(d->server(), ACCESS + "/private\\Web Server"), Strings({"0001=group Users"}));

        QVERIFY(d->app.config_changed);
        // The question is answered so the path is deleted, and the page falls back to the root
        // path.
        delete_path->click();
        QCOMPARE(boxes.last_text(), std::string(sec::DELETE_PATH_QUESTION));
        QVERIFY(!key_exists(d->server(), ACCESS + "/private"));
        QCOMPARE(d->access->path(), std::string("/"));
        QVERIFY(driver.unexpected.empty());
    }

    void applying_always_raises_the_change_mark() {
        auto d = desk();
        d->show(2);
        QVERIFY(!d->app.config_changed);
        // Apply raises the change mark even though nothing was edited.
        QVERIFY(d->sheet.apply_now());
        QVERIFY(d->app.config_changed);
        QVERIFY(d->sheet.cancel_is_close());
    }

    void registry_failures_are_reported_and_the_page_stays() {
        ui::MessageBoxRecorder boxes;
        sec::create_realm(Desk(registry_).server(), "Staff");
        auto d = desk();
        d->show(0);
        // Removing the realm's Users key behind the page's back makes the next selection of that
        // realm fail.
        setdesk::delete_key(setdesk::open_key(d->server(), REALMS + "Staff"), "Users");
        d->users->realms()->list()->setCurrentText("Staff");
        // The message carries the full key path below the server key, the box is a warning, and
        // the sheet stays open.
        QCOMPARE(boxes.last_text(),
                 std::string("Failed to open key Authentication\\Basic\\Staff\\Users, code = 2"));
        QVERIFY(boxes.shown.back().icon == ui::Icon::Warning);
        QVERIFY(d->sheet.isVisible());
        QCOMPARE(child<QListWidget>(d->users, "user_list")->count(), 0);
        // With the realm unreadable the page shows no users and refuses to add one.
        QVERIFY(!child<QPushButton>(d->users, "new_user")->isEnabled());

        // A number written by another tool as REG_DWORD is refused; the path can still be deleted.
        Key path = setdesk::create_key(d->server(), ACCESS + "/dword");
        // Order is written as REG_DWORD rather than the binary form the configuration program
        // writes.
        QCOMPARE(reg::set_number(path, "Order", 1, reg::REG_DWORD), int32_t(reg::ERROR_SUCCESS));
        d->show(2);
        select(child<QListWidget>(d->access, "path_list"), "/dword");
        QCOMPARE(boxes.last_text(), std::string("Failed to read value (wrong data type) Order, code = 0"));
        // The order choice and authorised users are disabled for the unreadable path, but Delete
        // stays enabled.
        QVERIFY(!child<QRadioButton>(d->access, "order_allow_deny")->isEnabled());
        QVERIFY(!child<QPushButton>(d->access, "add_authorized")->isEnabled());
        QVERIFY(child<QPushButton>(d->access, "delete_path")->isEnabled());
        child<QPushButton>(d->access, "delete_path")->click();
        QVERIFY(!key_exists(d->server(), ACCESS + "/dword"));
    }

    void a_password_set_here_is_the_one_the_server_accepts() {
        kestrel::test::TestServer server;
        server.write_file("htdocs/private/a.html", "<p>private</p>\n");
        // The server looks up users in the realm named by DefaultRealm.
        server.set_string("Authentication\\Basic", "DefaultRealm", "Web Server");
        {
            // The setup desk is closed at the end of this scope, before the server starts.
            Desk setup(server.registry_file());
            sec::create_realm(setup.server(), "Web Server");
            sec::create_path(setup.server(), "/private", "Web Server");
            sec::add_require_line(setup.server(), "/private", "user ann");
        }
        QVERIFY(server.start());
        // The credentials are Base64-encoded into a Basic Authorization header; an empty string
        // sends no header, and the extra line ending closes the request.
        auto status = [&](const std::string& credentials) {
            std::string request = "GET /private/a.html HTTP/1.0\r\n";
            if (!credentials.empty())
                request += "Authorization: Basic " +
                           QByteArray::fromStdString(credentials).toBase64().toStdString() + "\r\n";
            return kestrel::test::parse_response(server.exchange(request + "\r\n")).status;
        };
        // ann does not exist yet, so even her future password is refused.
        QCOMPARE(status("ann:first"), 401);

        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        Desk d(server.registry_file());
        d.show(0);
        driver.handlers.push_back([](QDialog& dialog) {
            set_field(dialog, "name", "ann");
            set_field(dialog, "password", "first");
            set_field(dialog, "again", "first");
            press_ok(dialog);
        });
        child<QPushButton>(d.users, "new_user")->click();
        // The password set through the page is accepted by the already running server, and any
        // other is refused.
        QCOMPARE(status("ann:first"), 200);
        QCOMPARE(status("ann:other"), 401);

        driver.handlers.push_back([](QDialog& dialog) {
            set_field(dialog, "old_password", "first");
            set_field(dialog, "new_password", "second");
            set_field(dialog, "again", "second");
            press_ok(dialog);
        });
        child<QPushButton>(d.users, "password")->click();
        // After the change only the new password is accepted.
        QCOMPARE(status("ann:first"), 401);
        QCOMPARE(status("ann:second"), 200);
        // No message box appeared anywhere along the way.
        QVERIFY(boxes.shown.empty());
    }

    void screens_of_every_page_and_dialog() {
        {
            Desk setup(registry_);
            sec::create_realm(setup.server(), "Staff");
            sec::add_user(setup.server(), "Web Server", "ann", "");
            sec::add_user(setup.server(), "Web Server", "bob", "");
            sec::create_group(setup.server(), "Web Server", "editors");
            sec::add_member(setup.server(), "Web Server", "editors", "ann");
            sec::create_path(setup.server(), "/", "Web Server");
            sec::create_path(setup.server(), "/private", "Web Server");
            sec::add_class(setup.server(), "/private", sec::ClassList::Deny, "10.0.0.");
            sec::add_require_line(setup.server(), "/private", "user ann");
            sec::add_require_line(setup.server(), "/private", "group editors");
        }
        ui::MessageBoxRecorder boxes;
        ui::DialogDriver driver;
        auto d = desk();
        d->show(0);
        select(child<QListWidget>(d->users, "user_list"), "ann");
        // Each page is pictured with an entry selected so its detail lists are filled.
        ui::save_screen(d->sheet, "setdesk", "users-ann");
        d->show(1);
        select(child<QListWidget>(d->groups, "group_list"), "editors");
        ui::save_screen(d->sheet, "setdesk", "groups-editors");
        d->show(2);
        select(child<QListWidget>(d->access, "path_list"), "/private");
        d->sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d->sheet));
        // The click gives the upper class list the focus so the picture shows its frame.
        QTest::mouseClick(child<QListWidget>(d->access, "upper_classes")->viewport(), Qt::LeftButton, {},
                          QPoint(5, 5));
        ui::save_screen(d->sheet, "setdesk", "access-private");

        // Only queues a handler; the next exec_modal consumes it, fills the fields, saves the
        // picture and rejects so exec_modal returns.
        auto picture = [&](const char* name, std::function<void(QDialog&)> fill = {}) {
            driver.handlers.push_back([=](QDialog& dialog) {
                if (fill) fill(dialog);
                ui::save_screen(dialog, "setdesk", name);
                dialog.reject();
            });
        };
        picture("new-realm", [](QDialog& dialog) { set_field(dialog, "name", "Staff"); });
        // Dialogs are built directly with sample arguments rather than through the pages' buttons.
        setdesk::NewNameDialog realm(&d->sheet, setdesk::NewNameDialog::Kind::Realm, {});
        ui::exec_modal(realm);
        picture("new-group", [](QDialog& dialog) { set_field(dialog, "name", "editors"); });
        setdesk::NewNameDialog group(&d->sheet, setdesk::NewNameDialog::Kind::Group, {});
        ui::exec_modal(group);
        picture("new-user", [](QDialog& dialog) {
            set_field(dialog, "name", "carl");
            set_field(dialog, "password", "secret");
            set_field(dialog, "again", "secret");
        });
        setdesk::NewUserDialog user(&d->sheet, {});
        ui::exec_modal(user);
        picture("change-password", [](QDialog& dialog) { set_field(dialog, "old_password", "old"); });
        setdesk::ChangePasswordDialog password(&d->sheet, "ann", "");
        ui::exec_modal(password);
        picture("new-path", [](QDialog& dialog) { set_field(dialog, "path", "/private/docs"); });
        setdesk::NewPathDialog path(&d->sheet, {}, {"Staff", "Web Server"}, "Web Server");
        ui::exec_modal(path);
        picture("new-class", [](QDialog& dialog) { set_field(dialog, "class", "192.168.1."); });
        setdesk::NewClassDialog cls(&d->sheet, "Allow");
        ui::exec_modal(cls);
        picture("pick-user", [](QDialog& dialog) { select(child<QListWidget>(&dialog, "entries"), "ann"); });
        setdesk::PickUserDialog pick(&d->sheet, "Web Server",
                                     {"ann", "bob", "[Users]", "[Administrators]", "[editors]"});
        ui::exec_modal(pick);
        // Every queued handler was consumed, and no dialog appeared without one.
        QVERIFY(driver.handlers.empty());
        QVERIFY(driver.unexpected.empty());
    }
};

int main(int argc, char** argv) {
    ui::Application app(argc, argv);
    // The title is set before any window is built, so sheet titles, dialog titles and box captions
    // carry the text the tests compare.
    ui::set_app_title("Portico Server Admin");
    SecurityPagesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "security_pages_test.moc"
