// access_page.cpp -- the "Access Control" page.
#include "access_page.h"

#include "dialog.h"
#include "exceptions.h"
#include "groups.h"
#include "messagebox.h"
#include "messages.h"
#include "names.h"
#include "notice_dialog.h"
#include "realms.h"
#include "security_dialogs.h"
#include "security_lists.h"
#include "users.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

namespace ui = portico::ui;
namespace sec = setdesk::security;

namespace setdesk {

// Single selection matters because delete_class removes only the first selected row.
ClassListWidget::ClassListWidget(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMinimumHeight(80);
}

// The viewport is updated so the frame is repainted in its new colour at once.
void ClassListWidget::set_target(bool target) {
    target_ = target;
    viewport()->update();
}

QColor ClassListWidget::frame_colour() const {
    return target_ ? QColor(Qt::yellow) : palette().color(QPalette::Window);
}

// The frame is drawn after the list's own painting, so it lies on top of the items. The rectangle
// is inset by 1 so the 2-pixel pen stays inside the viewport.
void ClassListWidget::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    QPainter painter(viewport());
    painter.setPen(QPen(frame_colour(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(viewport()->rect().adjusted(1, 1, -1, -1));
}

// Widgets are made first, then laid out, then connected. The closing show_classes and
// update_buttons give the titles and disabled buttons of an empty record until on_set_active loads
// a path.
AccessPage::AccessPage(ConfigApp& app) : ConfigPage(app, "Access Control") {
    setObjectName("access_page");

    paths_ = make_list(this, "path_list", 80);
    new_path_ = make_button(this, "&New...", "new_path");
    delete_path_ = make_button(this, "&Delete", "delete_path");

    auto* order_box = new QGroupBox("Order", this);
    deny_allow_ = new QRadioButton("D&eny, then Allow", order_box);
    deny_allow_->setObjectName("order_deny_allow");
    allow_deny_ = new QRadioButton("All&ow, then Deny", order_box);
    allow_deny_->setObjectName("order_allow_deny");
    auto* order_row = new QHBoxLayout(order_box);
    order_row->addWidget(deny_allow_);
    order_row->addWidget(allow_deny_);
    order_row->addStretch(1);

    upper_title_ = new QLabel(this);
    upper_title_->setObjectName("upper_title");
    lower_title_ = new QLabel(this);
    lower_title_->setObjectName("lower_title");
    upper_ = new ClassListWidget(this);
    upper_->setObjectName("upper_classes");
    lower_ = new ClassListWidget(this);
    lower_->setObjectName("lower_classes");
    // The mnemonics in the titles ("&classes", "t&hen") move focus to a list, and the event filter
    // then makes it the target.
    upper_title_->setBuddy(upper_);
    lower_title_->setBuddy(lower_);
    new_class_ = make_button(this, "Ne&w...", "new_class");
    delete_class_ = make_button(this, "Dele&te", "delete_class");

    auto* authorized_box = new QGroupBox("Authorized Users && Groups", this);
    realm_label_ = new QLabel(authorized_box);
    realm_label_->setObjectName("realm_label");
    authorized_ = make_list(authorized_box, "authorized", 80);
    add_authorized_ = make_button(authorized_box, "&Add...", "add_authorized");
    remove_authorized_ = make_button(authorized_box, "&Remove", "remove_authorized");
    auto* note = new QLabel("Groups are enclosed in [ ]", authorized_box);
    note->setObjectName("groups_note");

    // Layout: paths on top; the order, the two class lists and their buttons on the left; the
    // authorised users and groups on the right.
    auto* layout = new QVBoxLayout(this);
    auto* path_label = new QLabel("&URL Path or Special Function:", this);
    path_label->setBuddy(paths_);
    layout->addWidget(path_label);
    auto* path_row = new QHBoxLayout;
    path_row->addWidget(paths_, 1);
    auto* path_buttons = new QVBoxLayout;
    path_buttons->addWidget(new_path_);
    path_buttons->addWidget(delete_path_);
    path_buttons->addStretch(1);
    path_row->addLayout(path_buttons);
    layout->addLayout(path_row, 1);

    auto* lower_row = new QHBoxLayout;
    auto* classes = new QVBoxLayout;
    classes->addWidget(order_box);
    classes->addWidget(upper_title_);
    classes->addWidget(upper_, 1);
    classes->addWidget(lower_title_);
    classes->addWidget(lower_, 1);
    auto* class_buttons = new QHBoxLayout;
    class_buttons->addWidget(new_class_);
    class_buttons->addWidget(delete_class_);
    class_buttons->addStretch(1);
    classes->addLayout(class_buttons);
    lower_row->addLayout(classes, 1);

    auto* auth = new QVBoxLayout(authorized_box);
    auth->addWidget(realm_label_);
    auth->addWidget(authorized_, 1);
    auto* auth_buttons = new QHBoxLayout;
    auth_buttons->addWidget(add_authorized_);
    auth_buttons->addWidget(remove_authorized_);
    auth_buttons->addStretch(1);
    auth->addLayout(auth_buttons);
    auth->addWidget(note);
    lower_row->addWidget(authorized_box, 1);
    layout->addLayout(lower_row, 2);

    // Focus entering either class list is watched in eventFilter to choose the target of New and
    // Delete.
    upper_->installEventFilter(this);
    lower_->installEventFilter(this);
    ui::on(paths_, &QListWidget::itemSelectionChanged, this, [this] { path_selected(); });
    ui::on(new_path_, &QPushButton::clicked, this, [this] { new_path(); });
    ui::on(delete_path_, &QPushButton::clicked, this, [this] { delete_path(); });
    // Only clicked, not toggled, is connected. The setChecked calls in show_record, which are also
    // signal-blocked, therefore never write an order.
    ui::on(deny_allow_, &QRadioButton::clicked, this, [this] { change_order(sec::ORDER_DENY_ALLOW); });
    ui::on(allow_deny_, &QRadioButton::clicked, this, [this] { change_order(sec::ORDER_ALLOW_DENY); });
    for (ClassListWidget* list : {upper_, lower_})
        ui::on(list, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    ui::on(new_class_, &QPushButton::clicked, this, [this] { new_class(); });
    ui::on(delete_class_, &QPushButton::clicked, this, [this] { delete_class(); });
    ui::on(authorized_, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    ui::on(add_authorized_, &QPushButton::clicked, this, [this] { add_authorized(); });
    ui::on(remove_authorized_, &QPushButton::clicked, this, [this] { remove_authorized(); });
    show_classes();
    update_buttons();
}

void AccessPage::on_init_dialog() {
    show_page_notice(this, app_, FLAG_NO_ACCESS_NOTICE, sec::IMMEDIATE_NOTICE.data());
}

// Each time the page becomes active, the paths are read again and "/" is selected, or the first
// path when there is no "/". Failures go to ui::guard, and the page still reports itself active.
bool AccessPage::on_set_active() {
    ui::guard([this] { refill_paths("/"); });
    return true;
}

bool AccessPage::on_apply() {
    // Always: a running server re-reads the access records when the sheet closes.
    finish_apply();
    return true;
}

void AccessPage::written() {
    // Cancel becomes Close because the change is already in the registry and cannot be undone by
    // cancelling.
    cancel_to_close();
    // The server reads protected paths only when it loads its configuration; closing the sheet with
    // Close must raise RevNumber as OK does.
    app_.config_changed = true;
}

bool AccessPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (watched == upper_ || watched == lower_))
        set_target(static_cast<ClassListWidget*>(watched));
    return ConfigPage::eventFilter(watched, event);
}

// The other list loses its selection, so Delete can only act on a row visible in the framed list.
// had_target_ is never reset, so New stays available once either list has had focus.
void AccessPage::set_target(ClassListWidget* widget) {
    ClassListWidget* other = widget == upper_ ? lower_ : upper_;
    widget->set_target(true);
    other->set_target(false);
    other->clearSelection();
    had_target_ = true;
    update_buttons();
}

ClassListWidget* AccessPage::target() const {
    if (upper_->is_target()) return upper_;
    if (lower_->is_target()) return lower_;
    return nullptr;
}

// For order Allow-Deny, allow_first is true: the upper list gives Allow and the lower gives Deny.
// For any other order, allow_first is false: the lower list (upper false) matches it and gives
// Allow, and the upper gives Deny.
sec::ClassList AccessPage::list_of(const ClassListWidget* widget) const {
    bool allow_first = record_.order == sec::ORDER_ALLOW_DENY;
    bool upper = widget == upper_;
    return upper == allow_first ? sec::ClassList::Allow : sec::ClassList::Deny;
}

// If `select` is missing from the list, the first path is taken; if there are no paths, nothing is
// selected. The blocker stops the selection signal, so path_selected runs exactly once below, even
// when nothing is selected and path_ becomes empty.
void AccessPage::refill_paths(const std::string& select) {
    std::vector<std::string> paths = sec::list_paths(app_.server_key);
    fill_list(paths_, paths);
    const std::string* chosen = sec::find_name(paths, select);
    if (!chosen && !paths.empty()) chosen = &paths.front();
    if (chosen) {
        QSignalBlocker quiet(paths_);
        select_text(paths_, *chosen);
    }
    path_selected();
}

void AccessPage::path_selected() {
    path_ = selected_text(paths_);
    load();
}

// The record and loaded_ are cleared first, so a failed read leaves loaded_ false. Every editing
// action then refuses, and the buttons stay disabled.
void AccessPage::load() {
    record_ = sec::ProtectedPath{};
    loaded_ = false;
    if (!path_.empty()) {
        try {
            record_ = sec::load_path(app_.server_key, path_);
        } catch (...) {
            // A path that cannot be read shows nothing and offers nothing but New and Delete.
            record_ = sec::ProtectedPath{};
            record_.path = path_;
            show_record();
            // The error is passed on after the empty record is shown, so the page never keeps
            // showing the previous path.
            throw;
        }
        loaded_ = true;
    }
    show_record();
}

// Each require line is shown through require_entry, in stored order; remove_authorized relies on
// the row matching the index. When nothing is loaded, both order buttons are unchecked. Any order
// other than ORDER_ALLOW_DENY shows as Deny-Allow.
void AccessPage::show_record() {
    realm_label_->setText(QString::fromStdString("Realm: " + record_.realm));
    std::vector<std::string> entries;
    for (const auto& line : record_.require)
        entries.push_back(sec::require_entry(line));
    fill_list(authorized_, entries);
    {
        QSignalBlocker quiet_deny(deny_allow_), quiet_allow(allow_deny_);
        deny_allow_->setChecked(loaded_ && record_.order != sec::ORDER_ALLOW_DENY);
        allow_deny_->setChecked(loaded_ && record_.order == sec::ORDER_ALLOW_DENY);
    }
    show_classes();
    update_buttons();
}

// The upper list always holds the class list applied first, so changing the order swaps which
// record list appears above.
void AccessPage::show_classes() {
    bool allow_first = record_.order == sec::ORDER_ALLOW_DENY;
    upper_title_->setText(allow_first ? "Allow &classes:" : "Deny &classes:");
    lower_title_->setText(allow_first ? "... t&hen Deny classes:" : "... t&hen Allow classes:");
    fill_list(upper_, allow_first ? record_.allow : record_.deny);
    fill_list(lower_, allow_first ? record_.deny : record_.allow);
}

void AccessPage::update_buttons() {
    bool has_path = !path_.empty();
    delete_path_->setEnabled(has_path && sec::path_deletable(path_));
    deny_allow_->setEnabled(loaded_);
    allow_deny_->setEnabled(loaded_);
    // New needs a list that has had focus, but not a selection; Delete also needs a selected row
    // in the current target.
    new_class_->setEnabled(loaded_ && had_target_);
    ClassListWidget* list = target();
    delete_class_->setEnabled(loaded_ && list && !list->selectedItems().isEmpty());
    // Users and groups can only be offered when the path has a realm to list them from.
    add_authorized_->setEnabled(loaded_ && !record_.realm.empty());
    remove_authorized_->setEnabled(loaded_ && !authorized_->selectedItems().isEmpty());
}

// The dialog gets the existing paths and realms, with the default realm preselected. After
// creation, refill_paths selects the new path.
void AccessPage::new_path() {
    NewPathDialog dialog(this, sec::list_paths(app_.server_key), sec::list_realms(app_.server_key),
                         sec::default_realm(app_.server_key));
    if (ui::exec_modal(dialog) != QDialog::Accepted) return;
    std::string path = dialog.path();
    sec::create_path(app_.server_key, path, dialog.realm());
    written();
    refill_paths(path);
}

void AccessPage::delete_path() {
    // This repeats the button's enabling test, since the call can come while the button state is
    // stale.
    if (path_.empty() || !sec::path_deletable(path_)) return;
    if (ui::message_box(this, sec::DELETE_PATH_QUESTION, ui::Icon::Question, ui::Buttons::YesNo) !=
        ui::Answer::Yes)
        return;
    sec::delete_path(app_.server_key, path_);
    written();
    // Selection returns to "/" because the deleted path can no longer be selected.
    refill_paths("/");
}

void AccessPage::change_order(uint32_t order) {
    // Clicking the order already in force writes nothing.
    if (!loaded_ || order == record_.order) return;
    sec::set_order(app_.server_key, path_, order);
    written();
    // Reloading redraws both class lists under their swapped titles.
    load();
}

void AccessPage::new_class() {
    ClassListWidget* list = target();
    if (!loaded_ || !list) return;
    // The list is fixed before the dialog opens, and its word labels the dialog.
    sec::ClassList which = list_of(list);
    NewClassDialog dialog(this, QString::fromUtf8(sec::class_list_word(which).data()));
    if (ui::exec_modal(dialog) != QDialog::Accepted) return;
    std::string entry = dialog.entry();
    sec::add_class(app_.server_key, path_, which, entry);
    written();
    load();
    // The reverse-lookup notice and setting come only after the class is written and shown.
    if (sec::needs_reverse_lookup(app_.server_key, entry)) {
        ui::message_box(this, sec::REVERSE_LOOKUP_NOTICE, ui::Icon::Information);
        sec::enable_reverse_lookup(app_.server_key);
    }
}

void AccessPage::delete_class() {
    ClassListWidget* list = target();
    if (!loaded_ || !list || list->selectedItems().isEmpty()) return;
    sec::ClassList which = list_of(list);
    // The row is an index into the record's list, because show_classes filled the widget from that
    // same vector in order. The bounds check covers a widget and record that no longer match.
    int row = list->row(list->selectedItems().front());
    // A copy is edited and the whole list rewritten, so record_ keeps the registry's state until
    // load reads it back.
    std::vector<std::string> entries = which == sec::ClassList::Allow ? record_.allow : record_.deny;
    if (row < 0 || row >= static_cast<int>(entries.size())) return;
    entries.erase(entries.begin() + row);
    sec::rewrite_classes(app_.server_key, path_, which, entries);
    written();
    load();
}

void AccessPage::add_authorized() {
    if (!loaded_ || record_.realm.empty()) return;
    // Users come first, then groups in brackets, matching the "Groups are enclosed in [ ]" note.
    // require_line turns the chosen entry back into a stored line.
    std::vector<std::string> entries = sec::list_users(app_.server_key, record_.realm);
    for (const auto& group : sec::list_groups(app_.server_key, record_.realm))
        entries.push_back("[" + group + "]");
    PickUserDialog dialog(this, record_.realm, std::move(entries));
    // An accepted dialog with no entry writes nothing.
    if (ui::exec_modal(dialog) != QDialog::Accepted || dialog.entry().empty()) return;
    sec::add_require_line(app_.server_key, path_, sec::require_line(dialog.entry()));
    written();
    load();
}

void AccessPage::remove_authorized() {
    auto selected = authorized_->selectedItems();
    if (!loaded_ || selected.isEmpty()) return;
    int row = authorized_->row(selected.front());
    // The lines are written back as they were stored (a "valid-user" line stays one).
    std::vector<std::string> lines = record_.require;
    if (row < 0 || row >= static_cast<int>(lines.size())) return;
    lines.erase(lines.begin() + row);
    sec::rewrite_require_lines(app_.server_key, path_, lines);
    written();
    load();
}

} // namespace setdesk
