// users_page.cpp -- the "Users" page.
#include "users_page.h"

#include "dialog.h"
#include "exceptions.h"
#include "groups.h"
#include "messagebox.h"
#include "messages.h"
#include "names.h"
#include "notice_dialog.h"
#include "realm_pane.h"
#include "realms.h"
#include "security_dialogs.h"
#include "security_lists.h"
#include "users.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui = portico::ui;
namespace sec = setdesk::security;

namespace setdesk {

UsersPage::UsersPage(ConfigApp& app) : ConfigPage(app, "Users") {
    setObjectName("users_page");
    // The realm pane drives this page through two callbacks. Choosing a realm calls
    // `realm_selected`, and a write in the pane calls `written`.
    realms_ = new RealmPane(
        this, app_, [this](const std::string& realm) { realm_selected(realm); }, [this] { written(); });

    // The user list asks for 110 pixels of height; the two group lists keep the default of 90.
    users_ = make_list(this, "user_list", 110);
    new_user_ = make_button(this, "&New User...", "new_user");
    delete_user_ = make_button(this, "&Delete User", "delete_user");
    password_ = make_button(this, "&Password...", "password");
    available_ = make_list(this, "available_groups");
    member_of_ = make_list(this, "member_of");
    add_ = make_button(this, "&Add >>", "add_group");
    remove_ = make_button(this, "<< &Remove", "remove_group");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(realms_);

    auto* user_grid = new QGridLayout;
    auto* users_label = new QLabel("&Users:", this);
    users_label->setBuddy(users_);
    user_grid->addWidget(users_label, 0, 0);
    // The user list spans rows 1 to 4. The stretch on the empty row 4 keeps the three buttons
    // packed at the top.
    user_grid->addWidget(users_, 1, 0, 4, 1);
    user_grid->addWidget(new_user_, 1, 1);
    user_grid->addWidget(delete_user_, 2, 1);
    user_grid->addWidget(password_, 3, 1);
    user_grid->setRowStretch(4, 1);
    layout->addLayout(user_grid, 1);

    auto* group_grid = new QGridLayout;
    auto* available_label = new QLabel("A&vailable Groups:", this);
    available_label->setBuddy(available_);
    auto* member_label = new QLabel("&Member Of:", this);
    member_label->setBuddy(member_of_);
    group_grid->addWidget(available_label, 0, 0);
    group_grid->addWidget(member_label, 0, 2);
    // The two group lists span rows 1 to 3 in columns 0 and 2, with Add and Remove between them.
    // The stretches give columns 0 and 2 all the extra width, in equal shares.
    group_grid->addWidget(available_, 1, 0, 3, 1);
    group_grid->addWidget(add_, 1, 1);
    group_grid->addWidget(remove_, 2, 1);
    group_grid->addWidget(member_of_, 1, 2, 3, 1);
    group_grid->setRowStretch(3, 1);
    group_grid->setColumnStretch(0, 1);
    group_grid->setColumnStretch(2, 1);
    layout->addLayout(group_grid, 1);

    // Selecting a user reloads both group lists from the registry. A selection in either group
    // list only re-evaluates the buttons.
    ui::on(users_, &QListWidget::itemSelectionChanged, this, [this] { user_selected(); });
    ui::on(available_, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    ui::on(member_of_, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    ui::on(available_, &QListWidget::itemDoubleClicked, this, [this] { add_to_group(); });
    ui::on(member_of_, &QListWidget::itemDoubleClicked, this, [this] { remove_from_group(); });
    ui::on(new_user_, &QPushButton::clicked, this, [this] { new_user(); });
    ui::on(delete_user_, &QPushButton::clicked, this, [this] { delete_user(); });
    ui::on(password_, &QPushButton::clicked, this, [this] { change_password(); });
    ui::on(add_, &QPushButton::clicked, this, [this] { add_to_group(); });
    ui::on(remove_, &QPushButton::clicked, this, [this] { remove_from_group(); });
    // No user is selected yet, so Delete, Password, Add and Remove start disabled. New User is
    // first switched by `realm_selected`.
    update_buttons();
}

void UsersPage::on_init_dialog() {
    show_page_notice(this, app_, FLAG_NO_USERS_NOTICE, sec::IMMEDIATE_NOTICE.data());
}

bool UsersPage::on_set_active() {
    // The page shows the registry as it stands whenever it comes to the front.
    ui::guard([this] { realms_->refill(); });
    // The page is let to the front even when the refill failed.
    return true;
}

void UsersPage::written() {
    // Every write on this page ends here, both the writes through the realm pane and each action
    // below.
    cancel_to_close();
}

std::string UsersPage::user() const {
    return selected_text(users_);
}

void UsersPage::realm_selected(const std::string& realm) {
    // Emptied first: when the realm cannot be read, no list shows another realm's entries.
    realm_ = realm;
    // Filling with an empty vector clears the list with its signals blocked, so `user_selected`
    // does not run for the emptied users.
    for (QListWidget* list : {users_, available_, member_of_})
        fill_list(list, {});
    new_user_->setEnabled(false);
    update_buttons();
    // With no realm chosen, everything stays empty and New User stays disabled.
    if (realm.empty()) return;
    fill_list(users_, sec::list_users(app_.server_key, realm));
    // Enabled only once `list_users` has returned, so a realm whose users cannot be read offers no
    // New User.
    new_user_->setEnabled(true);
}

void UsersPage::user_selected() {
    fill_groups();
    update_buttons();
}

void UsersPage::fill_groups() {
    std::string name = user();
    // With no user selected, both group lists are cleared without reading the registry.
    if (name.empty()) {
        fill_list(available_, {});
        fill_list(member_of_, {});
        return;
    }
    sec::UserGroups groups = sec::user_groups(app_.server_key, realm_, name);
    fill_list(available_, groups.available);
    fill_list(member_of_, groups.member_of);
}

void UsersPage::update_buttons() {
    bool has_user = !user().empty();
    delete_user_->setEnabled(has_user);
    password_->setEnabled(has_user);
    add_->setEnabled(has_user && !selected_text(available_).empty());
    std::string member = selected_text(member_of_);
    // Removal from `USERS_GROUP`, compared with `same_name`, is never offered. `remove_from_group`
    // checks the same rule again for the double-click path, which bypasses the button.
    remove_->setEnabled(has_user && !member.empty() && !sec::same_name(member, sec::USERS_GROUP));
}

void UsersPage::new_user() {
    if (realm_.empty()) return;
    // The dialog is given the realm's users read afresh, not the list shown.
    NewUserDialog dialog(this, sec::list_users(app_.server_key, realm_));
    if (ui::exec_modal(dialog) != QDialog::Accepted) return;
    std::string name = dialog.name();
    sec::add_user(app_.server_key, realm_, name, dialog.password());
    // Marked written only after `add_user` returned. If it throws, the list is left as it was.
    written();
    users_->addItem(QString::fromStdString(name));
    users_->clearSelection();
    // The name was appended at the end, unsorted. Clearing and then selecting it makes it current,
    // and the selection signal loads its groups through `user_selected`.
    select_text(users_, name);
}

void UsersPage::delete_user() {
    std::string name = user();
    if (name.empty()) return;
    if (ui::message_box(this, sec::DELETE_USER_QUESTION, ui::Icon::Question, ui::Buttons::YesNo) !=
        ui::Answer::Yes)
        return;
    sec::delete_user(app_.server_key, realm_, name);
    // Require lines of protected paths went with it: the server must re-read its access records.
    app_.config_changed = true;
    written();
    // Each entry matching the name, ignoring case, is removed. `takeItem` hands the item over, so
    // `delete` frees it.
    for (QListWidgetItem* item : users_->findItems(QString::fromStdString(name), Qt::MatchFixedString))
        delete users_->takeItem(users_->row(item));
    users_->clearSelection();
    // The group lists are cleared explicitly, since no user is selected afterwards.
    fill_list(available_, {});
    fill_list(member_of_, {});
    update_buttons();
}

void UsersPage::change_password() {
    std::string name = user();
    if (name.empty()) return;
    // The dialog is shown the password stored for this user in the realm.
    ChangePasswordDialog dialog(this, name, sec::stored_password_of(app_.server_key, realm_, name));
    if (ui::exec_modal(dialog) != QDialog::Accepted) return;
    sec::set_password(app_.server_key, realm_, name, dialog.password());
    written();
}

void UsersPage::add_to_group() {
    std::string name = user(), group = selected_text(available_);
    if (name.empty() || group.empty()) return;
    sec::add_member(app_.server_key, realm_, group, name);
    written();
    // Both lists are reloaded from the registry rather than moving one item. The group is then
    // selected in its new list, so a double click there undoes the change.
    fill_groups();
    select_text(member_of_, group);
    update_buttons();
}

void UsersPage::remove_from_group() {
    std::string name = user(), group = selected_text(member_of_);
    if (name.empty() || group.empty() || sec::same_name(group, sec::USERS_GROUP)) return;
    sec::remove_member(app_.server_key, realm_, group, name);
    written();
    fill_groups();
    // Selecting the group in Available leaves Add ready to undo the removal.
    select_text(available_, group);
    update_buttons();
}

} // namespace setdesk
