// setupwizard.h -- instalr's wizard: a thin Qt part over the setup library (setup.h).
//
// Pages: welcome (first installation, or the suite already installed, with Uninstall), destination,
// server name and administrator address, document root and index document, progress, finished.
#pragma once

#include "setup.h"

#include <QWizard>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace instalr {

class SetupWizard : public QWizard {
    Q_OBJECT
  public:
    enum PageId { Welcome, Destination, Names, Documents, Progress, Finished };

    explicit SetupWizard(Environment env, std::string source, QWidget* parent = nullptr);

    const Outcome& outcome() const { return outcome_; }
    const Environment& environment() const { return env_; }

    // The uninstall: refused while the server runs, then the three questions.
    void run_uninstall();

    // Shows whether the suite is installed on the welcome page.
    void refresh_welcome();

  private:
    QWizardPage* make_welcome();
    QWizardPage* make_destination();
    QWizardPage* make_names();
    QWizardPage* make_documents();
    QWizardPage* make_progress();
    QWizardPage* make_finished();
    void run_install();

    friend class DestinationPage;
    friend class NamesPage;
    friend class DocumentsPage;
    friend class ProgressPage;

    Environment env_;
    std::string source_;
    Outcome outcome_;
    QLabel* welcome_text_ = nullptr;
    QLineEdit* destination_ = nullptr;
    QLineEdit* server_name_ = nullptr;
    QLineEdit* admin_ = nullptr;
    QLineEdit* docroot_ = nullptr;
    QLineEdit* index_ = nullptr;
    QCheckBox* service_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QLabel* finished_text_ = nullptr;
    QLabel* url_ = nullptr;
};

} // namespace instalr
