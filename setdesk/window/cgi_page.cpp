// cgi_page.cpp -- the "CGI" page.
#include "cgi_page.h"

#include "notice_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace setdesk {

// Every text field comes from make_text_field, whose length limit keeps the text readable back
// from the registry. The closing show_values shows the model's initial values until on_init_dialog
// reads the registry.
CgiPage::CgiPage(ConfigApp& app) : ConfigPage(app, "CGI") {
    setObjectName("cgi_page");
    win_exec_template_ = make_text_field(this, "win_exec_template");
    shell_exec_name_ = make_text_field(this, "shell_exec_name");
    shell_exec_template_ = make_text_field(this, "shell_exec_template");
    ncsa_extra_headers_ = new QCheckBox("NCSA extra header format", this);
    ncsa_extra_headers_->setObjectName("ncsa_extra_headers");
    cons_exec_name_ = make_text_field(this, "cons_exec_name");
    cons_exec_option_ = make_text_field(this, "cons_exec_option");
    cons_exec_option_debug_ = make_text_field(this, "cons_exec_option_debug");
    cons_exec_template_ = make_text_field(this, "cons_exec_template");
    cons_init_template_ = make_text_field(this, "cons_init_template");
    cons_quiet_cmd_ = make_text_field(this, "cons_quiet_cmd");

    auto* warning = new QLabel("These options are for advanced users only. We cannot provide support for CGI "
                               "operation if you customize these items.",
                               this);
    warning->setObjectName("cgi_warning");
    warning->setWordWrap(true);
    QFont bold = warning->font();
    bold.setBold(true);
    warning->setFont(bold);

    auto* windows = new QGroupBox("Windows CGI", this);
    auto* windows_form = new QFormLayout(windows);
    windows_form->addRow("Exec template:", win_exec_template_);

    auto* standard = new QGroupBox("Standard CGI", this);
    auto* standard_form = new QFormLayout(standard);
    standard_form->addRow("Shell (* = associate):", shell_exec_name_);
    standard_form->addRow("Exec template:", shell_exec_template_);
    standard_form->addRow(QString(), ncsa_extra_headers_);

    auto* dos = new QGroupBox("DOS CGI", this);
    auto* dos_form = new QFormLayout(dos);
    dos_form->addRow("Shell:", cons_exec_name_);
    auto* options = new QHBoxLayout;
    options->addWidget(cons_exec_option_);
    options->addWidget(new QLabel("Debug:", dos));
    options->addWidget(cons_exec_option_debug_);
    dos_form->addRow("Options: Normal:", options);
    dos_form->addRow("Exec template:", cons_exec_template_);
    dos_form->addRow("Startup template:", cons_init_template_);
    dos_form->addRow("Quiet Command:", cons_quiet_cmd_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(warning);
    layout->addWidget(windows);
    layout->addWidget(standard);
    layout->addWidget(dos);
    layout->addStretch(1);

    // textEdited fires only on typing, not on setText in show_values, and the box's clicked not on
    // setChecked. Showing values therefore never marks the page modified.
    for (QLineEdit* field :
         {win_exec_template_, shell_exec_name_, shell_exec_template_, cons_exec_name_, cons_exec_option_,
          cons_exec_option_debug_, cons_exec_template_, cons_init_template_, cons_quiet_cmd_})
        connect(field, &QLineEdit::textEdited, this, [this] { set_modified(); });
    connect(ncsa_extra_headers_, &QCheckBox::clicked, this, [this] { set_modified(); });
    show_values();
}

void CgiPage::on_init_dialog() {
    show_page_notice(this, app_, FLAG_NO_CGI_NOTICE, cgi_notice);
    // Show's destructor runs however the function is left. When model_.read throws partway, the
    // values read so far are still shown, and the error still propagates.
    struct Show {
        CgiPage* page;
        ~Show() { page->show_values(); }
    } show{this}; // what was read is shown also when a later value fails
    model_.read(app_.server_key);
}

void CgiPage::show_values() {
    win_exec_template_->setText(qstr(model_.win_exec_template));
    shell_exec_name_->setText(qstr(model_.shell_exec_name));
    shell_exec_template_->setText(qstr(model_.shell_exec_template));
    ncsa_extra_headers_->setChecked(model_.ncsa_extra_headers);
    cons_exec_name_->setText(qstr(model_.cons_exec_name));
    cons_exec_option_->setText(qstr(model_.cons_exec_option));
    cons_exec_option_debug_->setText(qstr(model_.cons_exec_option_debug));
    cons_exec_template_->setText(qstr(model_.cons_exec_template));
    cons_init_template_->setText(qstr(model_.cons_init_template));
    cons_quiet_cmd_->setText(qstr(model_.cons_quiet_cmd));
}

// Every field, including untouched ones, is copied into model_, so model_ matches the page
// exactly.
void CgiPage::take_values() {
    model_.win_exec_template = str(win_exec_template_->text());
    model_.shell_exec_name = str(shell_exec_name_->text());
    model_.shell_exec_template = str(shell_exec_template_->text());
    model_.ncsa_extra_headers = ncsa_extra_headers_->isChecked();
    model_.cons_exec_name = str(cons_exec_name_->text());
    model_.cons_exec_option = str(cons_exec_option_->text());
    model_.cons_exec_option_debug = str(cons_exec_option_debug_->text());
    model_.cons_exec_template = str(cons_exec_template_->text());
    model_.cons_init_template = str(cons_init_template_->text());
    model_.cons_quiet_cmd = str(cons_quiet_cmd_->text());
}

// Leaving the page copies the fields into model_ without writing. model() therefore reflects the
// edits, and an apply from another page writes nothing here.
bool CgiPage::on_kill_active() {
    take_values();
    return true;
}

bool CgiPage::on_apply() {
    // An unmodified page writes nothing and leaves config_changed as it was.
    if (!is_modified()) return true;
    take_values();
    // The whole model is written, then finish_apply clears the modified mark and sets
    // config_changed.
    model_.write(app_.server_key);
    finish_apply();
    return true;
}

} // namespace setdesk
