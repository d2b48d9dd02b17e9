// dialogs.h -- the viewer's dialogs: New Tree, Find Node and its searching box, Preferences, Select
// Wizard and New Document.
#pragma once

#include "search.h"
#include "tools.h"

#include <QDialog>

#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace portico::sitelens::window {

class NewTreeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit NewTreeDialog(QWidget* parent = nullptr);
    std::string url() const;

  private:
    QLineEdit* url_;
};

class FindNodeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit FindNodeDialog(const FindQuery& last, QWidget* parent = nullptr);
    FindQuery query() const;

  private:
    QLineEdit* text_;
    QButtonGroup* in_;
    QCheckBox *broken_, *external_, *virtual_, *match_case_;
};

// The box shown while a search runs: the string searched for and the URL being looked at, and Cancel.
class SearchingBox : public QDialog {
    Q_OBJECT
  public:
    SearchingBox(const QString& text, QWidget* parent = nullptr);
    void show_url(const QString& url);
    bool cancelled() const { return cancelled_; }

  protected:
    void reject() override { cancelled_ = true; }

  private:
    QLabel* url_;
    bool cancelled_ = false;
};

class PreferencesDialog : public QDialog {
    Q_OBJECT
  public:
    PreferencesDialog(const QString& browser, bool verify, QWidget* parent = nullptr);
    QString browser() const;
    bool verify() const;

  private:
    QLineEdit* browser_;
    QCheckBox* verify_;
};

class SelectWizardDialog : public QDialog {
    Q_OBJECT
  public:
    SelectWizardDialog(std::vector<Wizard> wizards, QWidget* parent = nullptr);
    const Wizard* selected() const;

  private:
    std::vector<Wizard> wizards_;
    QListWidget* list_;
    QLabel* description_;
};

// Offered for a document that does not exist: ask the editor for an empty one, or run a wizard.
class NewDocumentDialog : public QDialog {
    Q_OBJECT
  public:
    NewDocumentDialog(std::vector<Wizard> wizards, QWidget* parent = nullptr);
    // The wizard chosen, or nullptr for "Ask Editor".
    const Wizard* selected() const;

  private:
    std::vector<Wizard> wizards_;
    QRadioButton *editor_, *wizard_;
    QListWidget* list_;
    QLabel* description_;
};

} // namespace portico::sitelens::window
