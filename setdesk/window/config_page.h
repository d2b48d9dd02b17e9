// config_page.h -- what every page of the configuration sheet shares: the program's state and the
// common end of an apply (modified mark cleared, Cancel turned into Close, config_changed set).
#pragma once

#include "config_app.h"
#include "property_sheet.h"

#include <QString>
#include <string>

class QLineEdit;

namespace setdesk {

class ConfigPage : public portico::ui::PropertyPage {
    Q_OBJECT
  public:
    ConfigPage(ConfigApp& app, QString caption) : PropertyPage(std::move(caption)), app_(app) {}

  protected:
    // After a page wrote its values.
    void finish_apply() {
        set_modified(false);
        cancel_to_close();
        app_.config_changed = true;
    }

    ConfigApp& app_;
};

// Qt and std strings, UTF-8 both ways.
inline QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string str(const QString& text) {
    return text.toStdString();
}

// A text field whose content the registry can read back (254 characters at most).
QLineEdit* make_text_field(QWidget* parent, const char* object_name);

} // namespace setdesk
