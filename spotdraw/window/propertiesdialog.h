// propertiesdialog.h -- HotspotPropertiesDialog: a hotspot's (or the background's) target URL and
// description.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace spotdraw {

class HotspotPropertiesDialog : public QDialog {
    Q_OBJECT
  public:
    // `type_name` is the hotspot's ("Rectangle", ...) or "Background".
    HotspotPropertiesDialog(const std::string& type_name, const std::string& url,
                            const std::string& description, QWidget* parent = nullptr);
    std::string url() const;
    std::string description() const;

  private:
    QLineEdit* url_;
    QPlainTextEdit* description_;
};

} // namespace spotdraw
