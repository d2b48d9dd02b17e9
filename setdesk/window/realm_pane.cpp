// realm_pane.cpp -- the realm list of the Users and Groups pages.
#include "realm_pane.h"

#include "dialog.h"
#include "exceptions.h"
#include "messagebox.h"
#include "messages.h"
#include "names.h"
#include "realms.h"
#include "security_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace ui = portico::ui;
namespace sec = setdesk::security;

namespace setdesk {

// Both callbacks are moved in and kept for the pane's lifetime. The list's index change, New and
// Delete are wired to the private handlers.
RealmPane::RealmPane(QWidget* parent, ConfigApp& app, std::function<void(const std::string&)> selected,
                     std::function<void()> written)
    : QWidget(parent), app_(app), selected_(std::move(selected)), written_(std::move(written)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    list_ = new QComboBox(this);
    list_->setObjectName("realm_list");
    list_->setMinimumContentsLength(20);
    list_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* label = new QLabel("R&ealm:", this);
    label->setBuddy(list_);
    new_ = new QPushButton("New Rea&lm...", this);
    new_->setObjectName("new_realm");
    delete_ = new QPushButton("Dele&te Realm", this);
    delete_->setObjectName("delete_realm");
    for (QPushButton* button : {new_, delete_})
        button->setAutoDefault(false);
    row->addWidget(label);
    row->addWidget(list_, 1);
    row->addWidget(new_);
    row->addWidget(delete_);

    // currentIndexChanged also fires when the page itself changes the list; on_selection filters
    // those cases through filling_.
    ui::on(list_, &QComboBox::currentIndexChanged, this, [this] { on_selection(); });
    ui::on(new_, &QPushButton::clicked, this, [this] { new_realm(); });
    ui::on(delete_, &QPushButton::clicked, this, [this] { delete_realm(); });
}

// Realms and the default realm are re-read from the registry. filling_ suppresses the callbacks
// while the list is cleared and refilled. The realm to select is the stored spelling of the
// default realm if find_name finds it, else the first realm, else the empty string.
void RealmPane::refill() {
    realms_ = sec::list_realms(app_.server_key);
    default_realm_ = sec::default_realm(app_.server_key);
    filling_ = true;
    list_->clear();
    for (const auto& realm : realms_)
        list_->addItem(QString::fromStdString(realm));
    filling_ = false;
    const std::string* stored = sec::find_name(realms_, default_realm_);
    select(stored ? *stored : realms_.empty() ? std::string() : realms_.front());
}

std::string RealmPane::current() const {
    return list_->currentText().toStdString();
}

void RealmPane::select(const std::string& realm) {
    filling_ = true;
    // findText with MatchFixedString matches case-insensitively. A miss gives -1, which leaves no
    // current item, so current() becomes empty.
    list_->setCurrentIndex(list_->findText(QString::fromStdString(realm), Qt::MatchFixedString));
    filling_ = false;
    // on_selection is called once by hand because the index change itself was suppressed. It runs
    // even when the index did not change.
    on_selection();
}

void RealmPane::on_selection() {
    if (filling_) return;
    std::string realm = current();
    // Delete is disabled for an empty selection and for the default realm, compared with
    // same_name.
    delete_->setEnabled(!realm.empty() && !sec::same_name(realm, default_realm_));
    selected_(realm);
}

void RealmPane::new_realm() {
    NewNameDialog dialog(this, NewNameDialog::Kind::Realm, realms_);
    if (ui::exec_modal(dialog) != QDialog::Accepted) return;
    std::string name = dialog.name();
    // The new realm is written to the registry first, then written_ runs. The local list is
    // extended without re-reading the registry.
    sec::create_realm(app_.server_key, name);
    written_();
    realms_.push_back(name);
    filling_ = true;
    list_->addItem(QString::fromStdString(name));
    filling_ = false;
    select(name);
}

void RealmPane::delete_realm() {
    std::string realm = current();
    // The same rule as Delete's enabled state is checked again here before anything is asked or
    // written.
    if (realm.empty() || sec::same_name(realm, default_realm_)) return;
    if (ui::message_box(this, sec::DELETE_REALM_QUESTION, ui::Icon::Question, ui::Buttons::YesNo) !=
        ui::Answer::Yes)
        return;
    sec::delete_realm(app_.server_key, realm);
    // The realm's protected paths went with it: the server must re-read its access records.
    app_.config_changed = true;
    written_();
    // std::erase removes exact matches from realms_, while the combo entry is found
    // case-insensitively.
    std::erase(realms_, realm);
    filling_ = true;
    list_->removeItem(list_->findText(QString::fromStdString(realm), Qt::MatchFixedString));
    filling_ = false;
    const std::string* stored = sec::find_name(realms_, default_realm_);
    // After a delete, the selection falls back exactly as in refill.
    select(stored ? *stored : realms_.empty() ? std::string() : realms_.front());
}

} // namespace setdesk
