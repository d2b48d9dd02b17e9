// indexdlg.cpp -- the index builder's dialogs over its engine.
#include "indexdlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <unistd.h>

#include <memory>

#include "dialog.h"
#include "exceptions.h"
#include "help.h"
#include "indexer.h"
#include "messagebox.h"
#include "siteconfig.h"
#include "urlspace.h"

namespace wordsift {

namespace ws = portico::wordsift;
namespace ui = portico::ui;

namespace {

// Inserts a text into a list kept in the lists' order, after any equal entries.
void insert_sorted(QListWidget* list, const QString& text) {
    // Scans from the top for the first row that sorts strictly after the text and inserts there,
    // so equal texts keep their arrival order; with no such row, or an empty list, the text goes
    // to the end. Example with rows "A", "b" and the text "a": "a" does not sort before "A" (equal
    // without case, then 'A' is the smaller byte), but it does sort before "b", so it lands at row
    // 1.
    std::string entry = text.toStdString();
    int row = list->count();
    for (int i = 0; i < list->count(); ++i) {
        if (ws::list_order_less(entry, list->item(i)->text().toStdString())) {
            row = i;
            break;
        }
    }
    list->insertItem(row, text);
}

// The texts of all rows, top to bottom, as the list holds them now.
std::vector<std::string> texts(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->text().toStdString());
    return out;
}

QListWidget* make_list(QWidget* parent, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    // Extended selection lets several rows be picked with Shift and Ctrl, and move_selected then
    // moves them together.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setMinimumSize(220, 240);
    return list;
}

QPushButton* make_button(QWidget* parent, const char* text, const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Without auto-default a focused button does not take over Enter, so Enter stays with the one
    // default button, Make Index.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// A notice with no buttons; fill_lists closes it once the lists are filled.
CInitDlg::CInitDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("CInitDlg");
    setWindowTitle("Initializing");
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel("Scanning URL Space....Please Wait", this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->setContentsMargins(30, 20, 30, 20);
}

CProgressDlg::CProgressDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("CProgressDlg");
    setWindowTitle("Creating Index");
    directory_ = new QLabel("Directory: ", this);
    directory_->setObjectName("directory");
    file_name_ = new QLabel("File Name: ", this);
    file_name_->setObjectName("file_name");
    for (QLabel* l : {directory_, file_name_}) {
        l->setMinimumWidth(360);
        // Plain text, so a directory or file name containing "<" is shown as it is rather than
        // read as markup.
        l->setTextFormat(Qt::PlainText);
    }
    auto* abort = new QPushButton("Abort", this);
    abort->setObjectName("abort");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(directory_);
    layout->addWidget(file_name_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(abort);
    row->addStretch();
    layout->addLayout(row);
    // _exit ends the process without running exit handlers or destructors, so the run in progress
    // stops wherever it is.
    on_abort = [] { _exit(1); };
    // on_abort is looked up at click time, so a caller may replace it after construction; an empty
    // function makes Abort do nothing.
    connect(abort, &QPushButton::clicked, this, [this] {
        if (on_abort) on_abort();
    });
}

void CProgressDlg::set_directory(const QString& url_directory) {
    // Replaces the whole label text each time and keeps the fixed prefix.
    directory_->setText("Directory: " + url_directory);
}

void CProgressDlg::set_file_name(const QString& name) {
    file_name_->setText("File Name: " + name);
}

CIndexDlg::CIndexDlg(const portico::registry::Key& root, QWidget* parent) : QDialog(parent), root_(root) {
    setObjectName("CIndexDlg");
    setWindowTitle("Wordsift");

    excluded_ = make_list(this, "excluded");
    included_ = make_list(this, "included");
    auto* include = make_button(this, ">>", "include");
    auto* include_all = make_button(this, "All >>", "include_all");
    auto* exclude_all = make_button(this, "<< All", "exclude_all");
    auto* exclude = make_button(this, "<<", "exclude");
    make_index_ = make_button(this, "&Make Index", "make_index");
    // The only default button: Enter in the dialog runs Make Index when it is enabled.
    make_index_->setDefault(true);
    auto* cancel = make_button(this, "&Cancel", "cancel");
    auto* help = make_button(this, "&Help", "help");

    auto* moves = new QVBoxLayout;
    moves->addStretch();
    for (QPushButton* b : {include, include_all, exclude_all, exclude})
        moves->addWidget(b);
    moves->addStretch();

    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel("Excluded URL Directory Paths", this), 0, 0);
    lists->addWidget(new QLabel("Included URL Directory Paths", this), 0, 2);
    lists->addWidget(excluded_, 1, 0);
    lists->addLayout(moves, 1, 1);
    lists->addWidget(included_, 1, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {make_index_, cancel, help})
        buttons->addWidget(b);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addLayout(buttons);

    ui::on(include, &QPushButton::clicked, this, [this] { move_selected(excluded_, included_); });
    ui::on(exclude, &QPushButton::clicked, this, [this] { move_selected(included_, excluded_); });
    ui::on(include_all, &QPushButton::clicked, this, [this] { move_all(excluded_, included_); });
    ui::on(exclude_all, &QPushButton::clicked, this, [this] { move_all(included_, excluded_); });
    // A double-click moves every selected row of that list, not only the clicked one; by then the
    // clicked row is part of the selection.
    ui::on(excluded_, &QListWidget::itemDoubleClicked, this, [this] { move_selected(excluded_, included_); });
    ui::on(included_, &QListWidget::itemDoubleClicked, this, [this] { move_selected(included_, excluded_); });
    ui::on(make_index_, &QPushButton::clicked, this, [this] { make_index(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    ui::on(help, &QPushButton::clicked, this, [this] { ui::open_help(this, "wordsift.html", "Contents"); });
    // Both lists are still empty here, so Make Index starts disabled until fill_lists puts
    // something in Included.
    update_make_index();
}

void CIndexDlg::fill_lists(CInitDlg* init) {
    ws::SiteConfig site = ws::read_site_config(root_);
    ws::DirectoryLists lists = ws::fill_directory_lists(root_, site);
    // Clearing first makes a second call replace the lists rather than add to them.
    excluded_->clear();
    included_->clear();
    // Plain appends are enough, because fill_directory_lists already returns both lists in list
    // order.
    for (const std::string& e : lists.excluded)
        excluded_->addItem(QString::fromStdString(e));
    for (const std::string& e : lists.included)
        included_->addItem(QString::fromStdString(e));
    update_make_index();
    if (init) init->close();
}

std::vector<std::string> CIndexDlg::included() const {
    return texts(included_);
}

std::vector<std::string> CIndexDlg::excluded() const {
    return texts(excluded_);
}

void CIndexDlg::update_make_index() {
    make_index_->setEnabled(included_->count() > 0);
}

void CIndexDlg::move_selected(QListWidget* from, QListWidget* to) {
    // From the bottom up, so the rows still to move keep their numbers.
    for (int row = from->count() - 1; row >= 0; --row) {
        if (!from->item(row)->isSelected()) continue;
        // takeItem hands the item over to the caller; the unique_ptr deletes it once its text has
        // been copied into the other list.
        std::unique_ptr<QListWidgetItem> item(from->takeItem(row));
        // Each row goes to its sorted place, so the order in which rows are taken does not change
        // the result.
        insert_sorted(to, item->text());
    }
    update_make_index();
}

void CIndexDlg::move_all(QListWidget* from, QListWidget* to) {
    while (from->count() > 0) {
        // Always row 0, until the list is empty.
        std::unique_ptr<QListWidgetItem> item(from->takeItem(0));
        insert_sorted(to, item->text());
    }
    update_make_index();
}

void CIndexDlg::set_controls_enabled(bool enabled) {
    // The dialog's own controls only: disabling the dialog would disable the progress dialog with it.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != progress_) w->setEnabled(enabled);
    // Re-enabling every control would also enable Make Index with an empty Included list; this
    // restores the rule that it needs at least one entry.
    if (enabled) update_make_index();
}

void CIndexDlg::make_index() {
    // processEvents in the progress callbacks lets queued clicks and keys run while the index is
    // built; this flag makes such a nested call return at once.
    if (running_) return;
    running_ = true;
    // The lists stay as they are while the run looks at them; Abort is the way out.
    set_controls_enabled(false);
    // Created on the first run as a child of the dialog and kept, so later runs and progress() use
    // the same one.
    if (!progress_) progress_ = new CProgressDlg(this);
    progress_->setEnabled(true);
    progress_->show();
    progress_->raise();

    ws::Progress progress;
    progress.directory = [this](std::string_view dir) {
        // The index is built on this thread, so events are handled here at every directory and
        // entry; that keeps the windows painted and Abort clickable.
        QApplication::processEvents();
        // The view is not null-terminated, so its length is passed along.
        progress_->set_directory(QString::fromUtf8(dir.data(), qsizetype(dir.size())));
    };
    progress.file_name = [this](std::string_view name) {
        QApplication::processEvents();
        progress_->set_file_name(QString::fromUtf8(name.data(), qsizetype(name.size())));
    };
    try {
        ws::make_index(root_, included(), progress);
    } catch (const ws::IndexError& e) {
        progress_->hide();
        set_controls_enabled(true);
        ui::message_box(this, e.what(), "Index Error", ui::Icon::None);
        // The caller reads this through exit_status(); a successful run leaves it at 0.
        exit_status_ = 255;
        running_ = false;
        reject();
        return;
    }
    progress_->hide();
    set_controls_enabled(true);
    running_ = false;
    // The progress dialog is hidden, not deleted, so its last texts stay readable through
    // progress().
    accept();
}

} // namespace wordsift
