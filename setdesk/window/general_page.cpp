// general_page.cpp -- the "General" page.
#include "general_page.h"

#include "messagebox.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ui = portico::ui;

namespace setdesk {

namespace {

// Builds an italic label. The form adds it with an empty label text, so it sits in the field
// column under the row above it.
QLabel* hint(const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setItalic(true);
    label->setFont(font);
    return label;
}

// Ten characters is enough for any uint32_t in decimal (the largest, 4294967295, has ten digits).
// The width fits ten zeros plus 16 pixels of margin.
QLineEdit* number_field(QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setMaxLength(10);
    field->setMaximumWidth(field->fontMetrics().horizontalAdvance("0000000000") + 16);
    return field;
}

} // namespace

// Builds the fields and their layout, and connects user edits to set_modified. It ends by showing
// whatever model_ holds before on_init_dialog has read anything.
GeneralPage::GeneralPage(ConfigApp& app) : ConfigPage(app, "General") {
    setObjectName("general_page");
    server_root_ = make_text_field(this, "server_root");
    server_admin_ = make_text_field(this, "server_admin");
    run_mode_ = new QComboBox(this);
    run_mode_->setObjectName("run_mode");
    // The combo box index is the model's service_mode in both directions (show_values and
    // take_values), so the order of run_modes must match the model's mode numbers.
    for (const char* mode : run_modes)
        run_mode_->addItem(mode);
    server_name_ = make_text_field(this, "server_name");
    port_ = number_field(this, "port");
    recv_ = number_field(this, "recv_timeout");
    send_ = number_field(this, "send_timeout");
    vendor_ = new QLabel(this);
    vendor_->setObjectName("vendor_info");
    vendor_->setWordWrap(true);
    vendor_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    // Each label is made the buddy of its field, so the label's & mnemonic moves focus to that
    // field.
    auto add_row = [&](const char* text, QWidget* field) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    add_row("&Working Dir:", server_root_);
    add_row("&Admin Addr:", server_admin_);
    form->addRow(QString(), hint("Used in generated mailto: URLs", this));
    add_row("&Run mode:", run_mode_);
    add_row("&Server Name:", server_name_);
    form->addRow(QString(), hint("Must be a fully qualified domain name (DNS)", this));
    add_row("TCP &Port:", port_);

    auto* timeouts = new QGroupBox("Timeouts (s)", this);
    auto* timeout_row = new QHBoxLayout(timeouts);
    auto* recv_label = new QLabel("Re&cv:", timeouts);
    recv_label->setBuddy(recv_);
    auto* send_label = new QLabel("Se&nd:", timeouts);
    send_label->setBuddy(send_);
    timeout_row->addWidget(recv_label);
    timeout_row->addWidget(recv_);
    timeout_row->addSpacing(16);
    timeout_row->addWidget(send_label);
    timeout_row->addWidget(send_);
    timeout_row->addStretch(1);

    auto* vendor_box = new QGroupBox("WinSock Vendor Info", this);
    auto* vendor_layout = new QVBoxLayout(vendor_box);
    vendor_layout->addWidget(vendor_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(timeouts);
    layout->addWidget(vendor_box);
    layout->addStretch(1);

    // Only user edits (textEdited, activated) mark the page modified. setText and setCurrentIndex
    // in show_values do not emit these signals, so showing values that were just read leaves the
    // page unmodified.
    for (QLineEdit* field : {server_root_, server_admin_, server_name_, port_, recv_, send_})
        connect(field, &QLineEdit::textEdited, this, [this] { set_modified(); });
    connect(run_mode_, &QComboBox::activated, this, [this] { set_modified(); });
    show_values();
}

void GeneralPage::on_init_dialog() {
    // The sockets description is set before the read, so it appears even when model_.read throws.
    vendor_->setText(qstr(app_.sockets_description));
    struct Show {
        GeneralPage* page;
        ~Show() { page->show_values(); }
    } show{this}; // what was read is shown also when a later value fails
    model_.read(app_.server_key);
    // The service modes need the kind of system this one always is, so the list stays enabled.
}

void GeneralPage::show_values() {
    server_root_->setText(qstr(model_.server_root));
    server_admin_->setText(qstr(model_.server_admin));
    run_mode_->setCurrentIndex(model_.service_mode);
    server_name_->setText(qstr(model_.server_name));
    port_->setText(QString::number(model_.port));
    recv_->setText(QString::number(model_.recv_timeout));
    send_->setText(QString::number(model_.send_timeout));
}

// The numbers are parsed in the order port, receive, send, and each one is stored as soon as it
// parses. For example, with port "80" and receive "abc", model_.port becomes 80, the receive field
// gets focus, and false is returned. The send value and the text fields are then left as they were
// in the model.
bool GeneralPage::take_values() {
    struct NumberField {
        QLineEdit* field;
        uint32_t* value;
    };
    for (NumberField number : {NumberField{port_, &model_.port}, NumberField{recv_, &model_.recv_timeout},
                               NumberField{send_, &model_.send_timeout}}) {
        // An empty result from parse_unsigned rejects the field. Which texts it accepts is decided
        // inside parse_unsigned.
        auto parsed = parse_unsigned(str(number.field->text()));
        if (!parsed) {
            ui::message_box(this, "Please enter a positive integer.", ui::Icon::Exclamation);
            number.field->setFocus();
            number.field->selectAll();
            return false;
        }
        *number.value = *parsed;
    }
    model_.server_root = str(server_root_->text());
    model_.server_admin = str(server_admin_->text());
    model_.server_name = str(server_name_->text());
    model_.service_mode = run_mode_->currentIndex();
    return true;
}

// Returns true only when every number parses and validate() reports no problem. Otherwise the
// message is shown, the offending field is focused with its text selected, and false is returned.
bool GeneralPage::on_kill_active() {
    if (!take_values()) return false;
    auto problem = model_.validate();
    if (!problem) return true;
    ui::message_box(this, problem->message, ui::Icon::Exclamation);
    // The field validate() names picks the focus target: Port selects port_, RecvTimeout selects
    // recv_, and any other value selects send_.
    QLineEdit* field = problem->field == GeneralModel::Port          ? port_
                       : problem->field == GeneralModel::RecvTimeout ? recv_
                                                                     : send_;
    field->setFocus();
    field->selectAll();
    return false;
}

// Writes model_ as on_kill_active last took it; on_apply reads no field itself. An unmodified page
// writes nothing and still succeeds.
bool GeneralPage::on_apply() {
    if (!is_modified()) return true;
    model_.write(app_.server_key);
    finish_apply();
    return true;
}

} // namespace setdesk
