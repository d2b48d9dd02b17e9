// logging_page.cpp -- the "Logging" page.
#include "logging_page.h"

#include "exceptions.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui = portico::ui;

namespace setdesk {

// Text fields reach model_ through take_values, while the DNS and trace boxes write into model_ as
// soon as they are clicked.
LoggingPage::LoggingPage(ConfigApp& app) : ConfigPage(app, "Logging") {
    setObjectName("logging_page");
    transfer_log_ = make_text_field(this, "transfer_log");
    server_log_ = make_text_field(this, "server_log");
    error_log_ = make_text_field(this, "error_log");
    log_dir_ = make_text_field(this, "log_dir");
    dns_ = new QCheckBox("Enable DNS Reverse Lookup", this);
    dns_->setObjectName("dns_rev_lookup");
    clear_tracing_ = new QPushButton("&Clear All Tracing", this);
    clear_tracing_->setObjectName("clear_tracing");
    clear_tracing_->setAutoDefault(false);

    auto* files = new QGroupBox("Log Files", this);
    auto* file_form = new QFormLayout(files);
    file_form->addRow("Access:", transfer_log_);
    file_form->addRow("Server:", server_log_);
    file_form->addRow("Error:", error_log_);

    auto* dir = new QGroupBox("Logging Directory", this);
    auto* dir_layout = new QVBoxLayout(dir);
    dir_layout->addWidget(log_dir_);
    auto* note = new QLabel("If no leading drive spec or /, path is relative to server's working dir.", dir);
    note->setWordWrap(true);
    dir_layout->addWidget(note);

    auto* tracing = new QGroupBox("Tracing Options", this);
    auto* trace_grid = new QGridLayout(tracing);
    // Rows is half the option count rounded up, and the boxes fill two columns top to bottom. With
    // 5 options rows is 3: i = 0..2 go to column 0 and i = 3..4 to column 1. The Clear button then
    // takes row 3 across both columns.
    const int rows = (static_cast<int>(std::size(trace_options)) + 1) / 2;
    for (int i = 0; i < static_cast<int>(std::size(trace_options)); ++i) {
        const TraceOption& option = trace_options[i];
        auto* box = new QCheckBox(option.label, tracing);
        // The object name is "trace_" followed by the bit in hexadecimal; bit 0x10 gives
        // "trace_10".
        box->setObjectName(QString("trace_%1").arg(option.bit, 0, 16));
        // trace_boxes_[i] belongs to trace_options[i], a pairing show_values relies on.
        trace_boxes_.push_back(box);
        trace_grid->addWidget(box, i % rows, i / rows);
        ui::on(box, &QCheckBox::clicked, this, [this, bit = option.bit](bool checked) {
            model_.set_traced(bit, checked);
            set_modified();
        });
    }
    trace_grid->addWidget(clear_tracing_, rows, 0, 1, 2, Qt::AlignLeft);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(files);
    layout->addWidget(dir);
    layout->addWidget(dns_);
    layout->addWidget(tracing);
    layout->addStretch(1);

    for (QLineEdit* field : {transfer_log_, server_log_, error_log_, log_dir_})
        connect(field, &QLineEdit::textEdited, this, [this] { set_modified(); });
    ui::on(dns_, &QCheckBox::clicked, this, [this](bool checked) {
        model_.dns_rev_lookup = checked;
        // Marks the choice as the user's, so on_set_active does not re-read the stored value over
        // it.
        dns_edited_ = true;
        set_modified();
    });
    // setChecked does not emit clicked, so the per-box handlers do not run. The model is cleared
    // once by clear_tracing.
    ui::on(clear_tracing_, &QPushButton::clicked, this, [this] {
        model_.clear_tracing();
        for (QCheckBox* box : trace_boxes_)
            box->setChecked(false);
        set_modified();
    });
    show_values();
}

void LoggingPage::on_init_dialog() {
    struct Show {
        LoggingPage* page;
        ~Show() { page->show_values(); }
    } show{this}; // what was read is shown also when a later value fails
    model_.read(app_.server_key);
    // Reset after the read, so the next activation may refresh the DNS box from storage.
    dns_edited_ = false;
}

bool LoggingPage::on_set_active() {
    // The Access Control page may have switched reverse lookups on meanwhile; a choice the user made
    // here and has not applied yet stays.
    if (!dns_edited_) {
        // read_dns re-reads only the reverse-lookup value. The other fields keep any unapplied
        // edits.
        model_.read_dns(app_.server_key);
        dns_->setChecked(model_.dns_rev_lookup);
    }
    return true;
}

void LoggingPage::show_values() {
    transfer_log_->setText(qstr(model_.transfer_log));
    server_log_->setText(qstr(model_.server_log));
    error_log_->setText(qstr(model_.error_log));
    log_dir_->setText(qstr(model_.log_dir));
    dns_->setChecked(model_.dns_rev_lookup);
    for (size_t i = 0; i < trace_boxes_.size(); ++i)
        trace_boxes_[i]->setChecked(model_.traced(trace_options[i].bit));
}

void LoggingPage::take_values() {
    model_.transfer_log = str(transfer_log_->text());
    model_.server_log = str(server_log_->text());
    model_.error_log = str(error_log_->text());
    model_.log_dir = str(log_dir_->text());
}

// Always takes the text fields, modified or not, and always allows leaving.
bool LoggingPage::on_kill_active() {
    take_values();
    return true;
}

bool LoggingPage::on_apply() {
    if (!is_modified()) return true;
    // Taken again here, so edits made since the page was last left are included in the write.
    take_values();
    model_.write(app_.server_key);
    // Once the choice is written, later activations read the stored value again.
    dns_edited_ = false;
    finish_apply();
    return true;
}

} // namespace setdesk
