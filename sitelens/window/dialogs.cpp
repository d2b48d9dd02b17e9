// dialogs.cpp -- the viewer's dialogs.
#include "dialogs.h"

#include "dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace portico::sitelens::window {

namespace ui = portico::ui;

namespace {

// Adds OK and Cancel to the dialog, wired to accept and reject so that exec reports which one was
// pressed. The box is parented to the dialog, so Qt deletes it along with the dialog.
QDialogButtonBox* ok_cancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancel");
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

NewTreeDialog::NewTreeDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("NewTreeDialog");
    setWindowTitle("New Tree");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("Enter URL for the root (home page) of the new tree:", this);
    url_ = new QLineEdit(this);
    url_->setObjectName("url");
    url_->setMinimumWidth(380);
    label->setBuddy(url_);
    auto* buttons = ok_cancel(this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // OK starts disabled and is enabled only while the field holds something other than blanks.
    // Typing "   " leaves it off.
    ok->setEnabled(false);
    connect(url_, &QLineEdit::textChanged, this,
            [ok](const QString& t) { ok->setEnabled(!t.trimmed().isEmpty()); });
    layout->addWidget(label);
    layout->addWidget(url_);
    layout->addWidget(buttons);
}

std::string NewTreeDialog::url() const {
    return url_->text().trimmed().toStdString();
}

// Every control starts from the previous query, so the dialog reopens as it was left.
FindNodeDialog::FindNodeDialog(const FindQuery& last, QWidget* parent) : QDialog(parent) {
    setObjectName("FindNodeDialog");
    setWindowTitle("Find Node");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel("&String To Find:", this);
    text_ = new QLineEdit(QString::fromStdString(last.text), this);
    text_->setObjectName("text");
    text_->setMinimumWidth(260);
    label->setBuddy(text_);
    row->addWidget(label);
    row->addWidget(text_, 1);
    layout->addLayout(row);

    auto* groups = new QHBoxLayout;
    auto* in_box = new QGroupBox("In:", this);
    auto* in_layout = new QVBoxLayout(in_box);
    in_ = new QButtonGroup(this);
    const char* in_names[] = {"&Hyperlink", "&File Name", "&Title", "&Label", "&URL"};
    const char* in_ids[] = {"inHyperlink", "inFileName", "inTitle", "inLabel", "inUrl"};
    // Button ids 0 to 4 follow the order of in_names and are read as ViewMode values, both here
    // and in query(). This order must stay matched to ViewMode.
    for (int i = 0; i < 5; ++i) {
        auto* button = new QRadioButton(in_names[i], in_box);
        button->setObjectName(in_ids[i]);
        in_->addButton(button, i);
        in_layout->addWidget(button);
    }
    in_->button(int(last.in))->setChecked(true);
    auto* if_box = new QGroupBox("If:", this);
    auto* if_layout = new QVBoxLayout(if_box);
    broken_ = new QCheckBox("&Broken", if_box);
    broken_->setObjectName("ifBroken");
    external_ = new QCheckBox("&External", if_box);
    external_->setObjectName("ifExternal");
    virtual_ = new QCheckBox("&Virtual", if_box);
    virtual_->setObjectName("ifVirtual");
    // Each checkbox reflects one bit of the saved flag mask.
    broken_->setChecked(last.flags & FLAG_BROKEN);
    external_->setChecked(last.flags & FLAG_EXTERNAL);
    virtual_->setChecked(last.flags & FLAG_VIRTUAL);
    if_layout->addWidget(broken_);
    if_layout->addWidget(external_);
    if_layout->addWidget(virtual_);
    if_layout->addStretch(1);
    groups->addWidget(in_box);
    groups->addWidget(if_box);
    layout->addLayout(groups);

    match_case_ = new QCheckBox("&Match Case", this);
    match_case_->setObjectName("matchCase");
    match_case_->setChecked(last.match_case);
    layout->addWidget(match_case_);

    // Find is given the accept role, so pressing it emits accepted and closes the dialog with
    // Accepted.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* find = buttons->addButton("&Find", QDialogButtonBox::AcceptRole);
    find->setObjectName("find");
    find->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName("cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

FindQuery FindNodeDialog::query() const {
    FindQuery q;
    q.text = text_->text().toStdString();
    // checkedId is -1 when no radio button is checked, so clamping to 0 falls back to the first
    // choice, Hyperlink.
    q.in = ViewMode(std::max(0, in_->checkedId()));
    // The checked boxes are OR-ed into one mask. Broken plus Virtual gives FLAG_BROKEN |
    // FLAG_VIRTUAL.
    q.flags = (broken_->isChecked() ? uint32_t(FLAG_BROKEN) : 0u) |
              (external_->isChecked() ? uint32_t(FLAG_EXTERNAL) : 0u) |
              (virtual_->isChecked() ? uint32_t(FLAG_VIRTUAL) : 0u);
    q.match_case = match_case_->isChecked();
    return q;
}

// Cancel is routed to the overridden reject, which only sets cancelled_ and leaves the box open.
// The running search has to poll cancelled() and close the box itself.
SearchingBox::SearchingBox(const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName("SearchingBox");
    setWindowTitle("Find Node");
    auto* layout = new QFormLayout(this);
    auto* searched = new QLabel(text, this);
    searched->setObjectName("searchedFor");
    url_ = new QLabel(this);
    url_->setObjectName("url");
    url_->setMinimumWidth(380);
    // Plain text keeps a URL containing "<" or "&" from being read as rich text.
    url_->setTextFormat(Qt::PlainText);
    layout->addRow("Searching for:", searched);
    layout->addRow("URL:", url_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancel");
    connect(buttons, &QDialogButtonBox::rejected, this, &SearchingBox::reject);
    layout->addRow(buttons);
}

void SearchingBox::show_url(const QString& url) {
    // Shortens a long URL in the middle, keeping its start and end. The width is at least 380
    // pixels, because before layout the label may still report a smaller width.
    url_->setText(fontMetrics().elidedText(url, Qt::ElideMiddle, std::max(url_->width(), 380)));
}

PreferencesDialog::PreferencesDialog(const QString& browser, bool verify, QWidget* parent) : QDialog(parent) {
    setObjectName("PreferencesDialog");
    setWindowTitle("Sitelens Preferences");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("WWW Browser:", this);
    auto* row = new QHBoxLayout;
    browser_ = new QLineEdit(browser, this);
    browser_->setObjectName("browser");
    browser_->setMinimumWidth(300);
    label->setBuddy(browser_);
    auto* browse = new QPushButton("Browse...", this);
    browse->setObjectName("browse");
    row->addWidget(browser_, 1);
    row->addWidget(browse);
    verify_ = new QCheckBox("Verify external links", this);
    verify_->setObjectName("verify");
    verify_->setChecked(verify);
    // Uses Qt's own file dialog so that the executable-only filter applies. The filter also lists
    // directories so the user can move through them.
    connect(browse, &QPushButton::clicked, this, [this] {
        // Programs on Linux have no extension: the dialog offers the files that may be executed.
        QFileDialog files(this, "WWW Browser");
        files.setObjectName("BrowseBrowserDialog");
        files.setOption(QFileDialog::DontUseNativeDialog);
        files.setFileMode(QFileDialog::ExistingFile);
        files.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
        files.setNameFilter("Executable Files (*)");
        QFileInfo current(browser_->text());
        // The dialog opens on the current browser's folder only when the field holds an absolute
        // path. A bare name such as "firefox" leaves the default folder.
        if (current.isAbsolute()) {
            files.setDirectory(current.absolutePath());
            files.selectFile(current.fileName());
        }
        // The field changes only when the dialog is accepted with a file chosen.
        if (ui::exec_modal(files) == QDialog::Accepted && !files.selectedFiles().isEmpty())
            browser_->setText(files.selectedFiles().front());
    });
    layout->addWidget(label);
    layout->addLayout(row);
    layout->addWidget(verify_);
    layout->addWidget(ok_cancel(this));
}

QString PreferencesDialog::browser() const {
    return browser_->text();
}
bool PreferencesDialog::verify() const {
    return verify_->isChecked();
}

namespace {

// Builds the wizard list and keeps the description label in step with the current row. The lambda
// holds wizards by reference, so the vector passed in must outlive the list. Both callers pass
// their own wizards_ member for this reason.
QListWidget* wizard_list(const std::vector<Wizard>& wizards, QLabel* description, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName("wizards");
    list->setMinimumSize(300, 120);
    for (const Wizard& w : wizards)
        list->addItem(QString::fromStdString(w.name));
    description->setObjectName("description");
    description->setWordWrap(true);
    description->setMinimumHeight(40);
    description->setTextFormat(Qt::PlainText);
    QObject::connect(list, &QListWidget::currentRowChanged, parent, [description, &wizards](int row) {
        // A row outside the vector, such as -1 when nothing is selected, clears the description.
        description->setText(row >= 0 && size_t(row) < wizards.size()
                                 ? QString::fromStdString(wizards[size_t(row)].description)
                                 : QString());
    });
    // Selecting row 0 after the connection is made shows the first wizard's description at once.
    if (!wizards.empty()) list->setCurrentRow(0);
    return list;
}

} // namespace

// wizards_ is filled in the initializer list, before the body hands a reference to it to
// wizard_list.
SelectWizardDialog::SelectWizardDialog(std::vector<Wizard> wizards, QWidget* parent)
    : QDialog(parent), wizards_(std::move(wizards)) {
    setObjectName("SelectWizardDialog");
    setWindowTitle("Select Wizard");
    auto* layout = new QVBoxLayout(this);
    description_ = new QLabel(this);
    list_ = wizard_list(wizards_, description_, this);
    layout->addWidget(new QLabel("Wizards:", this));
    layout->addWidget(list_);
    layout->addWidget(new QLabel("Description:", this));
    layout->addWidget(description_);
    layout->addWidget(ok_cancel(this));
    // Double-clicking a wizard accepts the dialog, the same as choosing it and pressing OK.
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

// Returns a pointer into wizards_, valid only while the dialog exists, or nullptr when no row is
// current.
const Wizard* SelectWizardDialog::selected() const {
    int row = list_->currentRow();
    return row >= 0 && size_t(row) < wizards_.size() ? &wizards_[size_t(row)] : nullptr;
}

// Starts on "Ask Editor" with the list disabled. The wizard choice is disabled when there are no
// wizards.
NewDocumentDialog::NewDocumentDialog(std::vector<Wizard> wizards, QWidget* parent)
    : QDialog(parent), wizards_(std::move(wizards)) {
    setObjectName("NewDocumentDialog");
    setWindowTitle("New Document");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("The document you selected does not exist.", this));
    editor_ = new QRadioButton("&Ask Editor to Create a New Document", this);
    editor_->setObjectName("askEditor");
    wizard_ = new QRadioButton("&Create a New Document Using a Wizard", this);
    wizard_->setObjectName("useWizard");
    description_ = new QLabel(this);
    list_ = wizard_list(wizards_, description_, this);
    layout->addWidget(editor_);
    layout->addWidget(wizard_);
    layout->addWidget(list_);
    layout->addWidget(description_);
    layout->addWidget(ok_cancel(this));
    wizard_->setEnabled(!wizards_.empty());
    editor_->setChecked(true);
    list_->setEnabled(false);
    // The list is enabled only while the wizard option is checked.
    connect(wizard_, &QRadioButton::toggled, list_, &QWidget::setEnabled);
}

const Wizard* NewDocumentDialog::selected() const {
    // A row selected in the list is ignored unless the wizard option is checked.
    if (!wizard_->isChecked()) return nullptr;
    int row = list_->currentRow();
    return row >= 0 && size_t(row) < wizards_.size() ? &wizards_[size_t(row)] : nullptr;
}

} // namespace portico::sitelens::window
