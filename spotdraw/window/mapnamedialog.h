// mapnamedialog.h -- MapNameDialog: "Map name:" above the sorted names of all maps, in its three modes
// (open, new name, delete).
#pragma once

#include <QDialog>
#include <string>

#include "prompter.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace spotdraw {

class MapNameDialog : public QDialog {
    Q_OBJECT
  public:
    // `prompter` reports a missing ImageMaps key and asks the replace and delete questions.
    MapNameDialog(NameMode mode, Prompter& prompter, QWidget* parent = nullptr);

    std::string name() const;
    void accept() override; // the replace or delete question; No keeps the dialog open

  private:
    NameMode mode_;
    Prompter& prompter_;
    QLineEdit* name_;
    QListWidget* maps_;
    QPushButton* ok_;
};

} // namespace spotdraw
