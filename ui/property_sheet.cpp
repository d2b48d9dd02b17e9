// property_sheet.cpp -- a tabbed property sheet of pages with OK, Cancel, "Apply Now" and Help.
#include "property_sheet.h"

#include "dialog.h"
#include "exceptions.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace portico::ui {

PropertyPage::PropertyPage(QString caption) : caption_(std::move(caption)) {}

// Apply Now is worked out again from every page's mark, so clearing one page's mark leaves it
// enabled while another page is still marked.
void PropertyPage::set_modified(bool modified) {
    modified_ = modified;
    if (sheet_) sheet_->update_apply_button();
}

// A page that has not been added to a sheet has none, and the call does nothing.
void PropertyPage::cancel_to_close() {
    if (sheet_) sheet_->cancel_to_close();
}

PropertySheet::PropertySheet(const QString& caption, QWidget* parent) : QDialog(parent) {
    setObjectName("property_sheet");
    setWindowTitle(caption);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    tabs_->setUsesScrollButtons(false); // every tab in sight: the sheet is as wide as its tab row
    ok_ = new QPushButton(tr("OK"), this);
    ok_->setObjectName("ok");
    ok_->setDefault(true);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName("cancel");
    apply_ = new QPushButton(tr("&Apply Now"), this);
    apply_->setObjectName("apply_now");
    apply_->setEnabled(false);
    help_button_ = new QPushButton(tr("Help"), this);
    help_button_->setObjectName("help");
    // With auto-default off no button takes over the default role when it gains focus, so Enter
    // presses OK whichever button has the focus.
    for (QPushButton* button : {ok_, cancel_, apply_, help_button_})
        button->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    buttons->addWidget(help_button_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addLayout(buttons);

    window_menu_ = new QMenu(this);
    window_menu_->setObjectName("window_menu");
    // Alt+Space pops the window menu at the sheet's top-left corner, holding whatever
    // add_window_menu_entry has added.
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(shortcut, &QShortcut::activated, this,
            [this] { window_menu_->popup(mapToGlobal(QPoint(0, 0))); });

    connect(tabs_, &QTabWidget::currentChanged, this, &PropertySheet::on_tab_changed);
    connect(ok_, &QPushButton::clicked, this, [this] { press_ok(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { press_cancel(); });
    connect(apply_, &QPushButton::clicked, this, [this] { apply_now(); });
    connect(help_button_, &QPushButton::clicked, this, [this] { press_help(); });
}

PropertySheet::~PropertySheet() = default;

PropertyPage* PropertySheet::add_page(std::unique_ptr<PropertyPage> page) {
    // The tab widget takes ownership by parenting the page; pages_ keeps plain pointers in tab
    // order.
    PropertyPage* added = page.release();
    added->sheet_ = this;
    pages_.push_back(added);
    switching_ = true; // the first tab becomes current here; it is activated when the sheet is shown
    tabs_->addTab(added, added->caption());
    switching_ = false;
    // The first page added becomes the active one; pages added later leave active_ alone.
    if (active_ < 0) active_ = 0;
    return added;
}

PropertyPage* PropertySheet::replace_page(int index, std::unique_ptr<PropertyPage> page) {
    // An index out of range or a page already initialised is refused with nullptr, and the
    // unique_ptr then destroys the page that was passed in.
    if (index < 0 || index >= page_count() || pages_[index]->initialised_) return nullptr;
    PropertyPage* added = page.release();
    added->sheet_ = this;
    switching_ = true;
    PropertyPage* old = pages_[index];
    tabs_->removeTab(index);
    tabs_->insertTab(index, added, added->caption());
    // Removing and inserting may move the tab widget's current index; restoring it while
    // switching_ is set keeps on_tab_changed from validating or activating any page.
    tabs_->setCurrentIndex(active_);
    switching_ = false;
    pages_[index] = added;
    delete old; // a QWidget the tab widget no longer owns
    return added;
}

int PropertySheet::page_count() const {
    return static_cast<int>(pages_.size());
}

PropertyPage* PropertySheet::page(int index) const {
    return index >= 0 && index < page_count() ? pages_[index] : nullptr;
}

bool PropertySheet::activate(int index) {
    PropertyPage* p = page(index);
    if (!p) return false;
    // The page is marked before on_init_dialog runs, so an init that throws is not run again on
    // later activations.
    if (!p->initialised_) {
        p->initialised_ = true;
        guard([p] { p->on_init_dialog(); });
    }
    bool shown = false;
    // An on_set_active that throws counts as false, the same as a refusal.
    guard([&] { shown = p->on_set_active(); });
    return shown;
}

void PropertySheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // add_page makes the first tab current while switching_ is set, so nothing is activated then;
    // the first show initialises and activates that page, and later shows find it initialised and
    // skip it.
    if (PropertyPage* p = active_page(); p && !p->initialised_) activate(active_);
}

void PropertySheet::on_tab_changed(int index) {
    // switching_ marks index changes the sheet makes itself; a change to the page already active
    // does nothing.
    if (switching_ || index == active_) return;
    bool may_leave = true;
    // An on_kill_active that throws counts as a refusal, the same as false.
    if (PropertyPage* old = active_page(); old && !guard([&] { may_leave = old->on_kill_active(); }))
        may_leave = false;
    if (!may_leave) {
        // Back to the page that refused; its kill active has shown why and set the focus.
        switching_ = true;
        tabs_->setCurrentIndex(active_);
        switching_ = false;
        return;
    }
    // active_ changes before activate runs, so active_page() already answers the new page during
    // its init and set active calls.
    active_ = index;
    activate(index);
}

bool PropertySheet::set_active_page(int index) {
    if (index < 0 || index >= page_count()) return false;
    tabs_->setCurrentIndex(index);
    // setCurrentIndex runs on_tab_changed before it returns, so active_ already shows whether the
    // old page let go; if the index is already current no signal is sent and the answer is true.
    return active_ == index;
}

bool PropertySheet::apply_pages() {
    // Every page but the front one applies, also a page never shown (it has nothing to write, but may
    // have something to say); then the front one is validated and applied.
    for (int i = 0; i < page_count(); ++i) {
        PropertyPage* p = pages_[i];
        if (i == active_) continue;
        bool applied = false;
        // The first page that throws or answers false stops the run: the pages before it have
        // already applied, and the front page is not validated.
        if (!guard([&] { applied = p->on_apply(); }) || !applied) return false;
    }
    if (PropertyPage* p = active_page()) {
        bool valid = false;
        // The front page is validated and applied last: with three pages and the second in front,
        // pages 0 and 2 apply, then page 1 runs kill active and apply.
        if (!guard([&] { valid = p->on_kill_active(); }) || !valid) return false;
        bool applied = false;
        if (!guard([&] { applied = p->on_apply(); }) || !applied) return false;
    }
    // The marks are not cleared here, so Apply Now stays enabled while any page still holds its
    // mark.
    update_apply_button();
    return true;
}

bool PropertySheet::apply_now() {
    return apply_pages();
}

bool PropertySheet::press_ok() {
    if (!apply_pages()) return false;
    // accept closes the sheet without on_cancel calls; only reject tells the pages.
    accept();
    return true;
}

void PropertySheet::press_cancel() {
    reject();
}

void PropertySheet::press_help() {
    // With no handler set Help does nothing; an exception the handler throws is reported and the
    // sheet stays open.
    if (help_) guard(help_);
}

void PropertySheet::reject() {
    // Only pages that were ever initialised hear on_cancel; QDialog also calls this override for
    // Escape and the window's close button.
    for (PropertyPage* p : pages_)
        if (p->initialised_) guard([p] { p->on_cancel(); });
    QDialog::reject();
}

void PropertySheet::cancel_to_close() {
    cancel_->setText(tr("Close"));
}

bool PropertySheet::cancel_is_close() const {
    // The button's text is the only record of the switch, so it is compared with the same
    // translated string that cancel_to_close sets.
    return cancel_->text() == tr("Close");
}

void PropertySheet::update_apply_button() {
    bool any = false;
    for (PropertyPage* p : pages_)
        any = any || p->modified_;
    apply_->setEnabled(any);
}

void PropertySheet::add_window_menu_entry(const QString& text, std::function<void()> action) {
    QAction* entry = window_menu_->addAction(text);
    connect(entry, &QAction::triggered, this, [action = std::move(action)] { guard(action); });
}

void PropertySheet::contextMenuEvent(QContextMenuEvent* event) {
    // With no entries the dialog's own context-menu handling runs instead of an empty menu popping
    // up.
    if (window_menu_->isEmpty()) return QDialog::contextMenuEvent(event);
    window_menu_->popup(event->globalPos());
}

} // namespace portico::ui
