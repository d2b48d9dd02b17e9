// indexing_page.cpp -- the "Indexing" page.
#include "indexing_page.h"

#include "exceptions.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui = portico::ui;

namespace setdesk {

namespace {

// Makes a check box with the given text and object name.
QCheckBox* check_box(const char* text, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

} // namespace

// Check box clicks and pattern-list edits go into model_ at once, while the text fields reach
// model_ only through take_values.
IndexingPage::IndexingPage(ConfigApp& app) : ConfigPage(app, "Indexing") {
    setObjectName("indexing_page");
    enable_ = check_box("Enable Indexing", "enable_indexing", this);
    fancy_ = check_box("Extended Indexing", "fancy_indexing", this);
    icons_are_links_ = check_box("Icons are Links", "icons_are_links", this);
    extract_html_ = check_box("Description from HTML", "extract_html", this);
    content_type_ = check_box("Show MIME Types", "display_content_type", this);
    index_doc_ = make_text_field(this, "index_doc");
    heading_ = make_text_field(this, "heading_name");
    readme_ = make_text_field(this, "readme_name");
    description_ = make_text_field(this, "description_name");
    default_icon_ = make_text_field(this, "default_icon");
    par_dir_icon_ = make_text_field(this, "par_dir_icon");
    sub_dir_icon_ = make_text_field(this, "sub_dir_icon");
    blank_icon_ = make_text_field(this, "blank_icon");
    patterns_ = new QListWidget(this);
    patterns_->setObjectName("ignore_list");
    pattern_ = make_text_field(this, "ignore_pattern");
    add_ = new QPushButton("Add", this);
    add_->setObjectName("ignore_add");
    delete_ = new QPushButton("Delete", this);
    delete_->setObjectName("ignore_delete");
    // Turning off autoDefault means focusing Add or Delete does not make it the default button
    // that Enter presses.
    for (QPushButton* button : {add_, delete_})
        button->setAutoDefault(false);

    auto* switches = new QGroupBox("Listings", this);
    auto* switch_layout = new QVBoxLayout(switches);
    switch_layout->addWidget(enable_);
    switch_layout->addWidget(fancy_);
    auto* dependants = new QVBoxLayout;
    // The 20-pixel left margin indents the three dependent switches under Extended Indexing.
    dependants->setContentsMargins(20, 0, 0, 0);
    dependants->addWidget(icons_are_links_);
    dependants->addWidget(extract_html_);
    dependants->addWidget(content_type_);
    switch_layout->addLayout(dependants);
    switch_layout->addStretch(1);

    auto* files = new QGroupBox("Special Files", this);
    auto* file_form = new QFormLayout(files);
    file_form->addRow("Index:", index_doc_);
    file_form->addRow("Header:", heading_);
    file_form->addRow("Footer:", readme_);
    file_form->addRow("File Desc.:", description_);

    auto* icons = new QGroupBox("Icons", this);
    auto* icon_form = new QFormLayout(icons);
    icon_form->addRow("Unkn. Type", default_icon_);
    icon_form->addRow("Parent Dir:", par_dir_icon_);
    icon_form->addRow("Sub Dir.", sub_dir_icon_);
    icon_form->addRow("Spacer:", blank_icon_);

    auto* ignore = new QGroupBox("Ignore Patterns", this);
    auto* ignore_layout = new QGridLayout(ignore);
    ignore_layout->addWidget(patterns_, 0, 0, 1, 2);
    ignore_layout->addWidget(pattern_, 1, 0, 1, 2);
    ignore_layout->addWidget(add_, 2, 0);
    ignore_layout->addWidget(delete_, 2, 1);
    patterns_->setMinimumHeight(90);

    auto* grid = new QGridLayout(this);
    grid->addWidget(switches, 0, 0);
    grid->addWidget(files, 0, 1);
    grid->addWidget(ignore, 1, 0);
    grid->addWidget(icons, 1, 1);
    grid->setColumnStretch(1, 1);

    // Pairs each box with a pointer to the bool member of IndexingModel it controls, so one lambda
    // serves all five switches.
    struct Switch {
        QCheckBox* box;
        bool IndexingModel::*value;
    };
    for (Switch s :
         {Switch{enable_, &IndexingModel::enable_indexing}, Switch{fancy_, &IndexingModel::fancy_indexing},
          Switch{icons_are_links_, &IndexingModel::icons_are_links},
          Switch{extract_html_, &IndexingModel::extract_html},
          Switch{content_type_, &IndexingModel::display_content_type}}) {
        // After the clicked flag is stored, apply_dependants may change other flags. All boxes are
        // then re-shown from the model, not just the clicked one.
        ui::on(s.box, &QCheckBox::clicked, this, [this, s](bool checked) {
            model_.*(s.value) = checked;
            model_.apply_dependants();
            show_switches();
            set_modified();
        });
    }
    for (QLineEdit* field : {index_doc_, heading_, readme_, description_, default_icon_, par_dir_icon_,
                             sub_dir_icon_, blank_icon_})
        connect(field, &QLineEdit::textEdited, this, [this] { set_modified(); });

    // Typing makes the row find_typed_pattern returns the current row. showing_ stops the
    // currentRowChanged handler from copying that row back over the text the user is typing.
    ui::on(pattern_, &QLineEdit::textEdited, this, [this](const QString& text) {
        showing_ = true;
        patterns_->setCurrentRow(model_.find_typed_pattern(str(text)));
        showing_ = false;
        update_pattern_buttons();
    });
    // A row picked in the list copies its pattern into the field. Row -1 leaves the field alone.
    // The row indexes model_.ignore directly, which relies on show_patterns listing it in the same
    // order.
    ui::on(patterns_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (showing_) return;
        if (row >= 0) pattern_->setText(qstr(model_.ignore[static_cast<size_t>(row)]));
        update_pattern_buttons();
    });
    ui::on(add_, &QPushButton::clicked, this, [this] {
        // Add is refused for an empty field and while any row is current, whether the user picked
        // that row or find_typed_pattern set it for the typed text.
        if (pattern_->text().isEmpty() || patterns_->currentRow() >= 0) return;
        model_.add_pattern(str(pattern_->text()));
        // Rebuilding with -1 leaves no row current and empties the field.
        show_patterns(-1);
        set_modified();
    });
    ui::on(delete_, &QPushButton::clicked, this, [this] {
        // Delete needs a current row. The row number is passed to remove_pattern as an index into
        // model_.ignore.
        if (patterns_->currentRow() < 0) return;
        model_.remove_pattern(patterns_->currentRow());
        show_patterns(-1);
        set_modified();
    });
    show_values();
}

// The Show guard's destructor also runs while an exception from model_.read propagates.
void IndexingPage::on_init_dialog() {
    struct Show {
        IndexingPage* page;
        ~Show() { page->show_values(); }
    } show{this}; // what was read is shown also when a later value fails
    model_.read(app_.server_key);
}

void IndexingPage::show_values() {
    index_doc_->setText(qstr(model_.index_doc));
    heading_->setText(qstr(model_.heading_name));
    readme_->setText(qstr(model_.readme_name));
    description_->setText(qstr(model_.description_name));
    default_icon_->setText(qstr(model_.default_icon));
    par_dir_icon_->setText(qstr(model_.par_dir_icon));
    sub_dir_icon_->setText(qstr(model_.sub_dir_icon));
    blank_icon_->setText(qstr(model_.blank_icon));
    show_switches();
    show_patterns(-1);
}

void IndexingPage::show_switches() {
    enable_->setChecked(model_.enable_indexing);
    fancy_->setChecked(model_.fancy_indexing);
    icons_are_links_->setChecked(model_.icons_are_links);
    extract_html_->setChecked(model_.extract_html);
    content_type_->setChecked(model_.display_content_type);
    // Extended Indexing is enabled per fancy_enabled. Its three dependent switches and all seven
    // text fields except the index document follow extended_fields_enabled.
    fancy_->setEnabled(model_.fancy_enabled());
    const bool extended = model_.extended_fields_enabled();
    for (QWidget* control : std::initializer_list<QWidget*>{icons_are_links_, extract_html_, content_type_,
                                                            heading_, readme_, description_, default_icon_,
                                                            par_dir_icon_, sub_dir_icon_, blank_icon_})
        control->setEnabled(extended);
}

// showing_ is held true across clear, addItem and setCurrentRow, so the row-change handler does
// not copy a row into the field. The field is cleared afterwards.
void IndexingPage::show_patterns(int selected) {
    showing_ = true;
    patterns_->clear();
    for (const std::string& pattern : model_.ignore)
        patterns_->addItem(qstr(pattern));
    patterns_->setCurrentRow(selected);
    pattern_->clear();
    showing_ = false;
    update_pattern_buttons();
}

// Add's enabled state mirrors its click guard, and Delete needs a current row.
void IndexingPage::update_pattern_buttons() {
    add_->setEnabled(!pattern_->text().isEmpty() && patterns_->currentRow() < 0);
    delete_->setEnabled(patterns_->currentRow() >= 0);
}

// Takes only the text fields, because the switches and patterns are already in model_.
void IndexingPage::take_values() {
    model_.index_doc = str(index_doc_->text());
    model_.heading_name = str(heading_->text());
    model_.readme_name = str(readme_->text());
    model_.description_name = str(description_->text());
    model_.default_icon = str(default_icon_->text());
    model_.par_dir_icon = str(par_dir_icon_->text());
    model_.sub_dir_icon = str(sub_dir_icon_->text());
    model_.blank_icon = str(blank_icon_->text());
}

// Takes the text fields only when the page is modified. Leaving the page is always allowed.
bool IndexingPage::on_kill_active() {
    if (is_modified()) take_values();
    return true;
}

// Writes model_ as on_kill_active last took it, then empties the pattern field and updates the
// buttons to match.
bool IndexingPage::on_apply() {
    if (!is_modified()) return true;
    model_.write(app_.server_key);
    pattern_->clear();
    update_pattern_buttons();
    finish_apply();
    return true;
}

} // namespace setdesk
