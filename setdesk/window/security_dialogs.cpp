// security_dialogs.cpp -- the dialogs of the Users, Groups and Access Control pages.
#include "security_dialogs.h"

#include "access_paths.h"
#include "messagebox.h"
#include "messages.h"
#include "names.h"
#include "passwords.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <strings.h>

namespace ui = portico::ui;
namespace sec = setdesk::security;

namespace setdesk {

namespace {

QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

// The text comes out as std::string through toStdString, which encodes it as UTF-8.
std::string text_of(const QLineEdit* field) {
    return field->text().toStdString();
}

void refuse(QWidget* dialog, std::string_view text) {
    ui::message_box(dialog, text, ui::Icon::Exclamation);
}

// The field is created without a parent, and addRow gives it the form's widget as parent. When
// hidden is true the field masks what is typed.
QLineEdit* add_field(QFormLayout* form, const QString& label, const char* object_name, int max_length,
                     bool hidden = false) {
    auto* field = new QLineEdit;
    field->setObjectName(object_name);
    field->setMaxLength(max_length);
    field->setMinimumWidth(240);
    if (hidden) field->setEchoMode(QLineEdit::Password);
    form->addRow(label, field);
    return field;
}

// OK and Cancel below the dialog's rows.
QDialogButtonBox* add_buttons(QDialog* dialog, QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->setObjectName("buttons");
    // Object names on the buttons let them be looked up by name.
    buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancel");
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return buttons;
}

// A form with OK and Cancel: the dialog's layout.
QFormLayout* make_form(QDialog* dialog, QVBoxLayout*& layout) {
    // The layout is returned through the reference because callers still need it to add the OK and
    // Cancel row below the form.
    layout = new QVBoxLayout(dialog);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    layout->addLayout(form);
    return form;
}

// find_name decides what counts as a match.
bool listed(const std::vector<std::string>& names, const std::string& name) {
    return sec::find_name(names, name) != nullptr;
}

} // namespace

NewNameDialog::NewNameDialog(QWidget* parent, Kind kind, std::vector<std::string> existing)
    : QDialog(parent), kind_(kind), existing_(std::move(existing)) {
    // kind picks the object name, title and label. The name length is capped at MAX_NAME_LENGTH
    // for both kinds.
    bool realm = kind == Kind::Realm;
    setObjectName(realm ? "new_realm_dialog" : "new_group_dialog");
    setWindowTitle(realm ? "New Authentication Realm" : "New Group");
    QVBoxLayout* layout;
    QFormLayout* form = make_form(this, layout);
    name_ = add_field(form, realm ? "&Name of new realm:" : "&Name of new group:", "name",
                      int(sec::MAX_NAME_LENGTH));
    add_buttons(this, layout);
}

std::string NewNameDialog::name() const {
    return text_of(name_);
}

void NewNameDialog::accept() {
    bool realm = kind_ == Kind::Realm;
    std::string problem;
    // A duplicate name is reported before any malformed-name problem. Only an empty problem string
    // lets QDialog::accept run. Otherwise the dialog stays open with the name field cleared and
    // focused.
    if (listed(existing_, name()))
        problem = realm ? sec::REALM_EXISTS : sec::GROUP_EXISTS;
    else
        problem = sec::name_problem(realm ? sec::NameKind::Realm : sec::NameKind::Group, name());
    if (!problem.empty()) {
        refuse(this, problem);
        name_->clear();
        name_->setFocus();
        return;
    }
    QDialog::accept();
}

NewUserDialog::NewUserDialog(QWidget* parent, std::vector<std::string> existing)
    : QDialog(parent), existing_(std::move(existing)) {
    setObjectName("new_user_dialog");
    setWindowTitle("New User");
    QVBoxLayout* layout;
    QFormLayout* form = make_form(this, layout);
    name_ = add_field(form, "&Name:", "name", int(sec::MAX_NAME_LENGTH));
    password_ = add_field(form, "&Password:", "password", 255, true);
    again_ = add_field(form, "(&again):", "again", 255, true);
    add_buttons(this, layout);
}

std::string NewUserDialog::name() const {
    return text_of(name_);
}

std::string NewUserDialog::password() const {
    return text_of(password_);
}

void NewUserDialog::accept() {
    std::string problem;
    if (listed(existing_, name()))
        problem = sec::USER_EXISTS;
    else
        problem = sec::name_problem(sec::NameKind::User, name());
    // A name problem clears all three fields and focuses the name field. A password mismatch
    // clears only the two password fields. Two empty passwords are equal and pass.
    if (!problem.empty()) {
        refuse(this, problem);
        name_->clear();
        password_->clear();
        again_->clear();
        name_->setFocus();
        return;
    }
    if (password_->text() != again_->text()) {
        refuse(this, sec::PASSWORDS_DIFFER);
        password_->clear();
        again_->clear();
        password_->setFocus();
        return;
    }
    QDialog::accept();
}

ChangePasswordDialog::ChangePasswordDialog(QWidget* parent, const std::string& user, std::string stored)
    : QDialog(parent), stored_(std::move(stored)) {
    setObjectName("change_password_dialog");
    setWindowTitle(qstr("Change password for " + user));
    QVBoxLayout* layout;
    QFormLayout* form = make_form(this, layout);
    old_ = add_field(form, "&Old Password:", "old_password", 255, true);
    new_ = add_field(form, "&New Password:", "new_password", 255, true);
    again_ = add_field(form, "(&again):", "again", 255, true);
    add_buttons(this, layout);
}

std::string ChangePasswordDialog::password() const {
    return text_of(new_);
}

void ChangePasswordDialog::accept() {
    // The old password is checked first with password_matches against the stored value, and on
    // failure only the old field is cleared.
    if (!sec::password_matches(stored_, text_of(old_))) {
        refuse(this, sec::OLD_PASSWORD_WRONG);
        old_->clear();
        old_->setFocus();
        return;
    }
    // The two new fields are compared as QStrings; a mismatch clears both and focuses the first.
    if (new_->text() != again_->text()) {
        refuse(this, sec::PASSWORDS_DIFFER);
        new_->clear();
        again_->clear();
        new_->setFocus();
        return;
    }
    QDialog::accept();
}

NewPathDialog::NewPathDialog(QWidget* parent, std::vector<std::string> existing,
                             const std::vector<std::string>& realms, const std::string& default_realm)
    : QDialog(parent), existing_(std::move(existing)) {
    setObjectName("new_path_dialog");
    setWindowTitle("New Protected Path");
    QVBoxLayout* layout;
    QFormLayout* form = make_form(this, layout);
    path_ = add_field(form, "&URL Path:", "path", int(sec::MAX_PATH_LENGTH));
    realm_ = new QComboBox;
    realm_->setObjectName("realm");
    // Realms appear in the given order. Adding the first item makes it current, so without a
    // stored default the first realm is preselected.
    for (const auto& realm : realms)
        realm_->addItem(qstr(realm));
    if (const std::string* stored = sec::find_name(realms, default_realm))
        realm_->setCurrentText(qstr(*stored));
    form->addRow("&Realm:", realm_);
    add_buttons(this, layout);
}

std::string NewPathDialog::path() const {
    return text_of(path_);
}

std::string NewPathDialog::realm() const {
    return realm_->currentText().toStdString();
}

void NewPathDialog::accept() {
    std::string problem;
    if (listed(existing_, path()))
        problem = sec::PATH_EXISTS;
    else
        problem = sec::path_problem(path());
    if (!problem.empty()) {
        refuse(this, problem);
        path_->clear();
        path_->setFocus();
        return;
    }
    // A path without a realm could never take require lines; the pages always give it one.
    if (realm_->currentIndex() < 0) return;
    QDialog::accept();
}

NewClassDialog::NewClassDialog(QWidget* parent, const QString& list_word) : QDialog(parent) {
    setObjectName("new_class_dialog");
    setWindowTitle("New " + list_word + " Class");
    QVBoxLayout* layout;
    QFormLayout* form = make_form(this, layout);
    // The class field uses the path length cap, MAX_PATH_LENGTH.
    class_ = add_field(form, "&Class:", "class", int(sec::MAX_PATH_LENGTH));
    auto* note = new QLabel(qstr(std::string(sec::CLASS_NOTE)));
    note->setObjectName("note");
    note->setWordWrap(true);
    form->addRow(note);
    add_buttons(this, layout);
}

std::string NewClassDialog::entry() const {
    return text_of(class_);
}

void NewClassDialog::accept() {
    // On a refusal the class field keeps its text and only takes focus, unlike the other dialogs'
    // fields.
    if (std::string problem = sec::class_problem(entry()); !problem.empty()) {
        refuse(this, problem);
        class_->setFocus();
        return;
    }
    QDialog::accept();
}

PickUserDialog::PickUserDialog(QWidget* parent, const std::string& realm, std::vector<std::string> entries)
    : QDialog(parent) {
    setObjectName("pick_user_dialog");
    setWindowTitle("Available Users & Groups");
    auto* layout = new QVBoxLayout(this);
    auto* realm_label = new QLabel(qstr("Realm: " + realm));
    realm_label->setObjectName("realm");
    layout->addWidget(realm_label);
    list_ = new QListWidget;
    list_->setObjectName("entries");
    list_->setMinimumSize(240, 180);
    // The entries are a by-value copy, so sorting leaves the caller's vector unchanged. strcasecmp
    // orders them without regard to letter case.
    std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    for (const auto& entry : entries)
        list_->addItem(qstr(entry));
    layout->addWidget(list_);
    auto* note = new QLabel("Groups are shown in [ ]");
    note->setObjectName("note");
    layout->addWidget(note);
    QDialogButtonBox* buttons = add_buttons(this, layout);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    // OK starts disabled and is enabled only while some item is selected.
    ok_->setEnabled(false);
    connect(list_, &QListWidget::itemSelectionChanged, this,
            [this] { ok_->setEnabled(!list_->selectedItems().isEmpty()); });
    // A double-click makes the item current and accepts at once, even if OK is disabled.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        list_->setCurrentItem(item);
        accept();
    });
}

std::string PickUserDialog::entry() const {
    QListWidgetItem* item = list_->currentItem();
    // The result is empty unless the current item is also selected, so clearing the selection
    // yields an empty string.
    return item && item->isSelected() ? item->text().toStdString() : std::string();
}

} // namespace setdesk
