// whatsnewdialog.cpp -- the wizard's dialogs over the page logic.
#include "whatsnewdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <ctime>

#include "dialog.h"
#include "exceptions.h"
#include "help.h"
#include "messagebox.h"
#include "site.h"

namespace freshpage {

namespace fp = portico::freshpage;
namespace ui = portico::ui;

namespace {

// fromStdString reads the bytes as UTF-8.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// An untitled item still gets a visible, clickable row.
QString list_text(const WhatsNewItem& item) {
    return item.title.empty() ? QString("[none]") : q(item.title);
}

QPushButton* button(QWidget* parent, const char* text, const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // With autoDefault off, no button becomes the default just by taking focus, so Enter in a
    // field presses none.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// site_ is a reference, so the SiteConfig passed in must outlive the dialog; browse() passes
// WhatsNewDialog's own member.
ChooseHrefDialog::ChooseHrefDialog(const SiteConfig& site, QWidget* parent) : QDialog(parent), site_(site) {
    setObjectName("ChooseHrefDialog");
    setWindowTitle("Choose Local HREF");
    auto* layout = new QGridLayout(this);
    auto* dir_label = new QLabel("HREF 'Directory'", this);
    directories_ = new QListWidget(this);
    directories_->setObjectName("directories");
    directories_->setMinimumSize(240, 220);
    // The directory list is filled once; only the file list follows the selection.
    for (const std::string& dir : fp::url_directories(site_))
        directories_->addItem(q(dir));
    dir_label->setBuddy(directories_);

    auto* file_label = new QLabel("HREF 'Filename'", this);
    file_name_ = new QLineEdit(this);
    file_name_->setObjectName("filename");
    file_label->setBuddy(file_name_);
    files_ = new QListWidget(this);
    files_->setObjectName("files");
    files_->setMinimumSize(200, 190);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName("ok");
    // OK stays off until a directory is current, since href() needs one.
    ok_->setEnabled(false);

    layout->addWidget(dir_label, 0, 0);
    layout->addWidget(directories_, 1, 0, 2, 1);
    layout->addWidget(file_label, 0, 1);
    layout->addWidget(file_name_, 1, 1);
    layout->addWidget(files_, 2, 1);
    layout->addWidget(buttons, 3, 0, 1, 2);

    // Each change of directory rereads that directory's files from disk.
    ui::on(directories_, &QListWidget::currentRowChanged, this, [this] { show_files(); });
    ui::on(files_, &QListWidget::currentTextChanged, this, [this](const QString& name) {
        // An empty name arrives when the file list is cleared or loses its current item; ignoring
        // it keeps a typed name.
        if (!name.isEmpty()) file_name_->setText(name);
    });
    ui::on(files_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        file_name_->setText(item->text());
        // The double-clicked name is taken even when OK is off, and the dialog then stays open.
        if (ok_->isEnabled()) accept();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Making row 0 current fires currentRowChanged, which fills the files and enables OK; with no
    // directories OK stays off and href() returns "".
    if (directories_->count() > 0) directories_->setCurrentRow(0);
}

void ChooseHrefDialog::show_files() {
    files_->clear();
    QListWidgetItem* dir = directories_->currentItem();
    ok_->setEnabled(dir != nullptr);
    if (!dir) return;
    for (const std::string& name : fp::directory_files(site_, dir->text().toStdString()))
        files_->addItem(q(name));
}

std::string ChooseHrefDialog::href() const {
    QListWidgetItem* dir = directories_->currentItem();
    // The file name is not checked, so an empty one gives a link ending in "/".
    if (!dir) return {};
    return fp::local_href(dir->text().toStdString(), file_name_->text().toStdString());
}

// items_ is initialised from page_, which is declared before it and so is already moved in; the
// page keeps the loaded text, items_ the edits.
WhatsNewDialog::WhatsNewDialog(std::string path, WhatsNewPage page, SiteConfig site, std::string server_admin,
                               QWidget* parent)
    : QDialog(parent), path_(std::move(path)), page_(std::move(page)), site_(std::move(site)),
      server_admin_(std::move(server_admin)), items_(page_.items()) {
    setObjectName("WhatsNewDialog");
    setWindowTitle("What's New Wizard");

    auto* intro = new QLabel("Fill in the blanks to create or modify your What's New Page", this);
    list_ = new QListWidget(this);
    list_->setObjectName("items");
    list_->setMinimumSize(320, 150);
    // Row i of list_ shows items_[i], and add, remove and change each keep the two in step.
    for (const WhatsNewItem& item : items_)
        list_->addItem(list_text(item));

    title_ = new QLineEdit(this);
    title_->setObjectName("title");
    hyperlink_ = new QLineEdit(this);
    hyperlink_->setObjectName("hyperlink");
    auto* browse_button = button(this, "&Browse...", "browse");
    description_ = new QPlainTextEdit(this);
    description_->setObjectName("description");
    description_->setTabChangesFocus(true);
    description_->setMinimumSize(320, 70);
    description_->setMaximumHeight(110);
    date_ = new QLineEdit(this);
    date_->setObjectName("date");

    auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    auto* fields = new QGridLayout;
    fields->addWidget(label("What's New item", title_), 0, 0, 1, 2);
    fields->addWidget(title_, 1, 0, 1, 2);
    fields->addWidget(label("Hyperlink of What's New item", hyperlink_), 2, 0, 1, 2);
    fields->addWidget(hyperlink_, 3, 0);
    fields->addWidget(browse_button, 3, 1);
    fields->addWidget(label("Brief description of What's New item", description_), 4, 0, 1, 2);
    fields->addWidget(description_, 5, 0, 1, 2);
    fields->addWidget(label("Date", date_), 6, 0, 1, 2);
    fields->addWidget(date_, 7, 0, 1, 2);

    auto* new_item_button = button(this, "&New Item", "new_item");
    add_ = button(this, "&Add", "add");
    delete_ = button(this, "&Delete", "delete");
    change_ = button(this, "C&hange", "change");
    build_ = button(this, "B&uild It", "build");
    auto* cancel = button(this, "&Cancel", "cancel");
    auto* help = button(this, "&Help", "help");
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {new_item_button, add_, delete_, change_})
        buttons->addWidget(b);
    buttons->addStretch();
    for (QPushButton* b : {build_, cancel, help})
        buttons->addWidget(b);

    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(list_, 1);
    left->addLayout(fields);
    body->addLayout(left, 1);
    body->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(body);

    ui::on(new_item_button, &QPushButton::clicked, this, [this] { new_item(); });
    ui::on(add_, &QPushButton::clicked, this, [this] { add(); });
    ui::on(delete_, &QPushButton::clicked, this, [this] { remove(); });
    ui::on(change_, &QPushButton::clicked, this, [this] { change(); });
    ui::on(build_, &QPushButton::clicked, this, [this] { build(); });
    ui::on(browse_button, &QPushButton::clicked, this, [this] { browse(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    ui::on(help, &QPushButton::clicked, this, [this] { ui::open_help(this, "freshpage.html", "Contents"); });
    // A click on an item shows it; the selection made by the dialog itself goes through select().
    ui::on(list_, &QListWidget::itemClicked, this,
           [this](QListWidgetItem* item) { select(list_->row(item)); });
    ui::on(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // currentRowChanged gives -1 when new_item or remove clears the current row, and that case
        // leaves the fields alone.
        if (row >= 0) select(row);
    });

    // Every page starts with today's date; a new page also gets sample title, description and
    // hyperlink.
    date_->setText(q(fp::date_text(std::time(nullptr))));
    if (page_.is_new()) {
        title_->setText(fp::TITLE_PLACEHOLDER);
        description_->setPlainText(fp::DESCRIPTION_PLACEHOLDER);
        hyperlink_->setText(fp::HYPERLINK_PLACEHOLDER);
    }
    // Add is on, while Delete and Change stay off until a row is shown.
    set_enabled(true, false);
}

void WhatsNewDialog::set_enabled(bool add, bool edit) {
    add_->setEnabled(add);
    delete_->setEnabled(edit);
    change_->setEnabled(edit);
}

WhatsNewItem WhatsNewDialog::fields() const {
    return {date_->text().toStdString(), title_->text().toStdString(), hyperlink_->text().toStdString(),
            description_->toPlainText().toStdString()};
}

void WhatsNewDialog::show_item(const WhatsNewItem& item) {
    title_->setText(q(item.title));
    description_->setPlainText(q(item.description));
    date_->setText(q(item.date));
    hyperlink_->setText(q(item.hyperlink));
}

// Unlike new_item, this clears the date too.
void WhatsNewDialog::clear_fields() {
    title_->clear();
    description_->clear();
    hyperlink_->clear();
    date_->clear();
}

void WhatsNewDialog::new_item() {
    title_->clear();
    description_->clear();
    hyperlink_->clear();
    date_->setText(q(fp::date_text(std::time(nullptr))));
    // Row -1 fires currentRowChanged(-1), which the handler ignores, so the cleared fields stay
    // cleared.
    list_->setCurrentRow(-1);
    list_->clearSelection();
    set_enabled(true, false);
}

void WhatsNewDialog::add() {
    WhatsNewItem item = fields();
    // Only the hyperlink is required; an empty title shows as "[none]".
    if (item.hyperlink.empty()) {
        ui::message_box(this, fp::HYPERLINK_REQUIRED, "What's New Wizard", ui::Icon::None);
        return;
    }
    // New items go to the top, and the top item is written first.
    items_.insert(items_.begin(), item);
    list_->insertItem(0, list_text(item));
    // Making row 0 current shows the new item through select(); Add then stays off until New Item.
    list_->setCurrentRow(0);
    set_enabled(false, true);
}

void WhatsNewDialog::select(int row) {
    // Out-of-range rows, -1 included, are ignored.
    if (row < 0 || size_t(row) >= items_.size()) return;
    show_item(items_[size_t(row)]);
    set_enabled(false, true);
}

void WhatsNewDialog::remove() {
    int row = list_->currentRow();
    if (row < 0 || size_t(row) >= items_.size()) return;
    // items_ loses the row before the list does, so the two stay aligned.
    items_.erase(items_.begin() + row);
    {
        // Taking the row out must not show the row that slides into its place.
        QSignalBlocker quiet(list_);
        delete list_->takeItem(row);
        list_->setCurrentRow(-1);
    }
    clear_fields();
    if (items_.empty()) {
        // Add keeps its state, while Delete and Change go off with nothing left to edit.
        set_enabled(add_->isEnabled(), false);
        return;
    }
    // The row above is shown, or the new first row: deleting row 2 shows row 1, deleting row 0
    // shows the next item, now row 0.
    list_->setCurrentRow(row > 0 ? row - 1 : 0);
}

void WhatsNewDialog::change() {
    int row = list_->currentRow();
    if (row < 0 || size_t(row) >= items_.size()) return;
    // The item is replaced in place, so the order stays; unlike add, an empty hyperlink gets
    // through here.
    items_[size_t(row)] = fields();
    list_->item(row)->setText(list_text(items_[size_t(row)]));
}

void WhatsNewDialog::browse() {
    ChooseHrefDialog chooser(site_, this);
    // Cancel leaves the hyperlink field as it was.
    if (ui::exec_modal(chooser) == QDialog::Accepted) hyperlink_->setText(q(chooser.href()));
}

void WhatsNewDialog::build() {
    try {
        // A PageError from building or writing keeps the dialog open with the items intact, so
        // Build It can be tried again.
        fp::replace_file(path_, page_.build(items_, server_admin_));
    } catch (const fp::PageError&) {
        // The message is always CANNOT_WRITE, whatever the exception carried.
        ui::message_box(this, fp::CANNOT_WRITE, path_, ui::Icon::None);
        return;
    }
    // The dialog closes only after a successful write.
    accept();
}

} // namespace freshpage
