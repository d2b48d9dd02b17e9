// notice_dialog.h -- PageNoticeDialog, the one-time notice of a page, and RemoteServerDialog, which
// asks for the machine whose registry is edited.
#pragma once

#include "config_app.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace setdesk {

// A small notice with an icon, the page's text, OK and "Don't display this in the future".
class PageNoticeDialog : public QDialog {
    Q_OBJECT
  public:
    PageNoticeDialog(QWidget* parent, const QString& text);
    bool dont_display() const;

  private:
    QCheckBox* dont_display_;
};

// Shows the notice unless `flag` is set in the program's Flags; sets it when the box was checked.
void show_page_notice(QWidget* page, ConfigApp& app, uint32_t flag, const char* text);

// Asks for the computer (host) name of the Web server to work with.
class RemoteServerDialog : public QDialog {
    Q_OBJECT
  public:
    explicit RemoteServerDialog(QWidget* parent = nullptr);
    QString machine() const;

  private:
    QLineEdit* machine_;
};

// The About box: the program's icon, its name and version, OK.
class AboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit AboutBox(QWidget* parent = nullptr);
};

// The program's icon, drawn: a window with tabs over a server's stacked disks.
QIcon program_icon();

} // namespace setdesk
