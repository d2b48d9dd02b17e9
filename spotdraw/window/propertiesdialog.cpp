// propertiesdialog.cpp -- the property dialog: two fields, OK and Cancel, nothing checked.
#include "propertiesdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace spotdraw {

// The title is type_name followed by " Properties", which is the form
// CSpotdrawView::edit_properties cuts apart. Both fields start with the given values. Nothing is
// checked: OK accepts at once.
HotspotPropertiesDialog::HotspotPropertiesDialog(const std::string& type_name, const std::string& url,
                                                 const std::string& description, QWidget* parent)
    : QDialog(parent) {
    setObjectName("HotspotPropertiesDialog");
    setWindowTitle(QString::fromStdString(type_name + " Properties"));
    auto* layout = new QFormLayout(this);
    url_ = new QLineEdit(QString::fromStdString(url), this);
    url_->setObjectName("url");
    url_->setMinimumWidth(320);
    description_ = new QPlainTextEdit(QString::fromStdString(description), this);
    description_->setObjectName("description");
    // Tab moves focus to the next field instead of typing a tab into the description.
    description_->setTabChangesFocus(true);
    description_->setFixedHeight(90);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
    layout->addRow("Target &URL:", url_);
    layout->addRow("&Description:", description_);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Both getters return the fields' current text. CSpotdrawView::edit_properties reads them only
// after the dialog was accepted.
std::string HotspotPropertiesDialog::url() const {
    return url_->text().toStdString();
}
std::string HotspotPropertiesDialog::description() const {
    return description_->toPlainText().toStdString();
}

} // namespace spotdraw
