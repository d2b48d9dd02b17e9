// groups_page.cpp -- the "Groups" page.
#include "groups_page.h"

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

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui = portico::ui;
namespace sec = setdesk::security;

namespace setdesk {

// The realm pane reports two events back to this page: a chosen realm goes to realm_selected, and
// each write goes to written().
GroupsPage::GroupsPage(ConfigApp& app) : ConfigPage(app, "Groups") {
    setObjectName("groups_page");
    realms_ = new RealmPane(
        this, app_, [this](const std::string& realm) { realm_selected(realm); }, [this] { written(); });

    groups_ = make_list(this, "group_list", 110);
    new_group_ = make_button(this, "&New Group...", "new_group");
    delete_group_ = make_button(this, "&Delete Group", "delete_group");
    non_members_ = make_list(this, "non_members");
    members_ = make_list(this, "members");
    add_ = make_button(this, "&Add >>", "add_member");
    remove_ = make_button(this, "<< &Remove", "remove_member");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(realms_);

    auto* group_grid = new QGridLayout;
    auto* groups_label = new QLabel("&Groups:", this);
    groups_label->setBuddy(groups_);
    group_grid->addWidget(groups_label, 0, 0);
    group_grid->addWidget(groups_, 1, 0, 3, 1);
    group_grid->addWidget(new_group_, 1, 1);
    group_grid->addWidget(delete_group_, 2, 1);
    group_grid->setRowStretch(3, 1);
    layout->addLayout(group_grid, 1);

    auto* member_grid = new QGridLayout;
    auto* non_label = new QLabel("N&on-Members:", this);
    non_label->setBuddy(non_members_);
    auto* members_label = new QLabel("&Members:", this);
    members_label->setBuddy(members_);
    member_grid->addWidget(non_label, 0, 0);
    member_grid->addWidget(members_label, 0, 2);
    member_grid->addWidget(non_members_, 1, 0, 3, 1);
    member_grid->addWidget(add_, 1, 1);
    member_grid->addWidget(remove_, 2, 1);
    member_grid->addWidget(members_, 1, 2, 3, 1);
    member_grid->setRowStretch(3, 1);
    member_grid->setColumnStretch(0, 1);
    member_grid->setColumnStretch(2, 1);
    layout->addLayout(member_grid, 1);

    // A change of group refills both member lists. A selection in either member list only updates
    // the buttons, and a double click moves the clicked name across.
    ui::on(groups_, &QListWidget::itemSelectionChanged, this, [this] { group_selected(); });
    ui::on(non_members_, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    ui::on(members_, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    ui::on(non_members_, &QListWidget::itemDoubleClicked, this, [this] { add_member(); });
    ui::on(members_, &QListWidget::itemDoubleClicked, this, [this] { remove_member(); });
    ui::on(new_group_, &QPushButton::clicked, this, [this] { new_group(); });
    ui::on(delete_group_, &QPushButton::clicked, this, [this] { delete_group(); });
    ui::on(add_, &QPushButton::clicked, this, [this] { add_member(); });
    ui::on(remove_, &QPushButton::clicked, this, [this] { remove_member(); });
    // With no group selected yet, Delete Group, Add and Remove all start disabled.
    update_buttons();
}

void GroupsPage::on_init_dialog() {
    show_page_notice(this, app_, FLAG_NO_GROUPS_NOTICE, sec::IMMEDIATE_NOTICE.data());
}

// Refills the realm pane every time the page becomes active. The refill runs inside ui::guard, and
// the page reports true after it.
bool GroupsPage::on_set_active() {
    ui::guard([this] { realms_->refill(); });
    return true;
}

// Every immediate write on this page passes through here, whether it comes from the page's own
// buttons or from the realm pane.
void GroupsPage::written() {
    cancel_to_close();
}

// Returns the selected group's name, or an empty string when no group is selected.
std::string GroupsPage::group() const {
    return selected_text(groups_);
}

void GroupsPage::realm_selected(const std::string& realm) {
    // Emptied first: when the realm cannot be read, no list shows another realm's entries.
    realm_ = realm;
    for (QListWidget* list : {groups_, non_members_, members_})
        fill_list(list, {});
    new_group_->setEnabled(false);
    update_buttons();
    // With an empty realm the lists stay empty and New Group stays disabled.
    if (realm.empty()) return;
    // New Group is enabled only after list_groups returns. If it throws, the emptied lists and the
    // disabled button remain.
    fill_list(groups_, sec::list_groups(app_.server_key, realm));
    new_group_->setEnabled(true);
}

void GroupsPage::group_selected() {
    fill_members();
    update_buttons();
}

// Empty group lists are shown when no group is selected. Otherwise group_members splits the
// realm's names into members and non-members.
void GroupsPage::fill_members() {
    std::string name = group();
    if (name.empty()) {
        fill_list(non_members_, {});
        fill_list(members_, {});
        return;
    }
    sec::GroupMembers split = sec::group_members(app_.server_key, realm_, name);
    fill_list(non_members_, split.non_members);
    fill_list(members_, split.members);
}

void GroupsPage::update_buttons() {
    std::string name = group();
    // Members of the users group cannot be edited here, so Add and Remove stay disabled for it.
    // Built-in groups cannot be deleted. Names are compared through same_name.
    bool users_group = sec::same_name(name, sec::USERS_GROUP);
    delete_group_->setEnabled(!name.empty() && !sec::is_builtin_group(name));
    add_->setEnabled(!name.empty() && !users_group && !selected_text(non_members_).empty());
    remove_->setEnabled(!name.empty() && !users_group && !selected_text(members_).empty());
}

// The dialog is given the realm's current group names. After the group is created, the item is
// added locally rather than by refilling the list. Clearing the selection and then selecting the
// new name lets itemSelectionChanged run group_selected, which loads the new group's members.
void GroupsPage::new_group() {
    if (realm_.empty()) return;
    NewNameDialog dialog(this, NewNameDialog::Kind::Group, sec::list_groups(app_.server_key, realm_));
    if (ui::exec_modal(dialog) != QDialog::Accepted) return;
    std::string name = dialog.name();
    // If create_group throws, written() is not reached and the list is left unchanged.
    sec::create_group(app_.server_key, realm_, name);
    written();
    groups_->addItem(QString::fromStdString(name));
    groups_->clearSelection();
    select_text(groups_, name);
}

// Guards the same cases update_buttons disables (no group, or a built-in one), then asks for
// confirmation before deleting.
void GroupsPage::delete_group() {
    std::string name = group();
    if (name.empty() || sec::is_builtin_group(name)) return;
    if (ui::message_box(this, sec::DELETE_GROUP_QUESTION, ui::Icon::Question, ui::Buttons::YesNo) !=
        ui::Answer::Yes)
        return;
    sec::delete_group(app_.server_key, realm_, name);
    // Require lines of protected paths went with it: the server must re-read its access records.
    app_.config_changed = true;
    written();
    // Qt::MatchFixedString without MatchCaseSensitive matches regardless of case. Each matching
    // item is taken out of the list and freed.
    for (QListWidgetItem* item : groups_->findItems(QString::fromStdString(name), Qt::MatchFixedString))
        delete groups_->takeItem(groups_->row(item));
    // The member lists are emptied explicitly, because no group stays selected to refill them.
    groups_->clearSelection();
    fill_list(non_members_, {});
    fill_list(members_, {});
    update_buttons();
}

// These guards repeat update_buttons' rules because a double click reaches add_member even while
// the Add button is disabled.
void GroupsPage::add_member() {
    std::string name = group(), member = selected_text(non_members_);
    if (name.empty() || member.empty() || sec::same_name(name, sec::USERS_GROUP)) return;
    sec::add_member(app_.server_key, realm_, name, member);
    written();
    // Both lists are refilled from the stored records, then the moved name is selected in its new
    // list.
    fill_members();
    select_text(members_, member);
    update_buttons();
}

void GroupsPage::remove_member() {
    std::string name = group(), member = selected_text(members_);
    // Uses the same guards as add_member, so a double click on a members entry is refused for the
    // users group or a missing selection.
    if (name.empty() || member.empty() || sec::same_name(name, sec::USERS_GROUP)) return;
    sec::remove_member(app_.server_key, realm_, name, member);
    written();
    fill_members();
    select_text(non_members_, member);
    update_buttons();
}

} // namespace setdesk
