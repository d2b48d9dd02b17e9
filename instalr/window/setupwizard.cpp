// setupwizard.cpp -- the wizard's pages; every check and step is the setup library's.
#include "setupwizard.h"

#include "help.h"
#include "messagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui = portico::ui;

namespace instalr {

namespace {

// The explicit length means the view need not be null-terminated.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Every answer passes through this trim, so " example.org " is checked and installed as
// "example.org".
std::string s(const QLineEdit* edit) {
    return edit->text().trimmed().toStdString();
}

// The label has no parent until it is added to a layout, which then takes ownership.
QLabel* wrapped(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Pages whose Next checks their answers with the library and says what is wrong.
class DestinationPage : public QWizardPage {
  public:
    explicit DestinationPage(SetupWizard* w) : wizard_(w) {}
    // Qt calls this on Next; answering false keeps the wizard on this page.
    bool validatePage() override {
        // The destination is checked together with the tree the wizard copies from.
        std::string message = check_destination(s(wizard_->destination_), wizard_->source_);
        if (message.empty()) return true;
        ui::message_box(this, message, ui::Icon::Exclamation);
        // Focus goes back to the field so the user can correct it at once.
        wizard_->destination_->setFocus();
        return false;
    }

  private:
    SetupWizard* wizard_;
};

class NamesPage : public QWizardPage {
  public:
    explicit NamesPage(SetupWizard* w) : wizard_(w) {}
    bool validatePage() override {
        // Both fields are trimmed before the check, so a name of only spaces counts as empty.
        std::string message = check_names(s(wizard_->server_name_), s(wizard_->admin_));
        if (message.empty()) return true;
        ui::message_box(this, message, ui::Icon::Exclamation);
        return false;
    }

  private:
    SetupWizard* wizard_;
};

class DocumentsPage : public QWizardPage {
  public:
    explicit DocumentsPage(SetupWizard* w) : wizard_(w) {}
    bool validatePage() override {
        Answers a;
        a.destination = s(wizard_->destination_);
        a.server_name = s(wizard_->server_name_);
        a.admin = s(wizard_->admin_);
        // An empty document root or index is checked as its default, as the page's text promises.
        a.docroot = s(wizard_->docroot_).empty() ? std::string(DEFAULT_DOCROOT) : s(wizard_->docroot_);
        a.index = s(wizard_->index_).empty() ? std::string(DEFAULT_INDEX) : s(wizard_->index_);
        a.source = wizard_->source_;
        a.service = wizard_->service_->isChecked();
        // check_answers repeats the earlier checks and adds the environment's limits, such as a
        // service without root.
        std::string message = check_answers(a, wizard_->env_);
        if (message.empty()) return true;
        ui::message_box(this, message, ui::Icon::Exclamation);
        return false;
    }

  private:
    SetupWizard* wizard_;
};

// Installs as it is entered; complete once the installation has ended (well or not).
class ProgressPage : public QWizardPage {
  public:
    explicit ProgressPage(SetupWizard* w) : wizard_(w) {}
    // Qt calls this when the page is entered; install runs synchronously here, so the page stays
    // incomplete until it returns.
    void initializePage() override {
        done_ = false;
        wizard_->run_install();
        done_ = true;
        emit completeChanged();
    }
    // A failed installation keeps Next disabled; Back is already gone because the previous page is
    // the commit page.
    bool isComplete() const override { return done_ && wizard_->outcome_.ok; }

  private:
    SetupWizard* wizard_;
    bool done_ = false;
};

// env_ and source_ are set before the body, which the make_ functions read.
SetupWizard::SetupWizard(Environment env, std::string source, QWidget* parent)
    : QWizard(parent), env_(std::move(env)), source_(std::move(source)) {
    setObjectName("setupWizard");
    setWindowTitle("Portico Setup");
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::HaveHelpButton, true);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::NoCancelButtonOnLastPage, true);
    // The make_ functions create the line edits and labels that the page validators and
    // run_install later read through this wizard.
    setPage(Welcome, make_welcome());
    setPage(Destination, make_destination());
    setPage(Names, make_names());
    setPage(Documents, make_documents());
    setPage(Progress, make_progress());
    setPage(Finished, make_finished());
    setStartId(Welcome);
    setMinimumSize(620, 440);
    // Help opens the manual at the anchor of the page currently shown.
    connect(this, &QWizard::helpRequested, this, [this] {
        // This lookup relies on the page ids running from 0 to Finished in the order of these
        // anchors.
        static const char* const anchors[] = {"welcome",   "destination", "names",
                                              "documents", "progress",    "finished"};
        int id = currentId();
        // currentId answers -1 when no page is shown, and the help then opens without an anchor.
        ui::open_help(this, "instalr.html", id >= 0 && id <= Finished ? anchors[id] : "");
    });
    // This must follow make_welcome, because it writes into the label that make_welcome creates.
    refresh_welcome();
}

QWizardPage* SetupWizard::make_welcome() {
    auto* page = new QWizardPage;
    page->setObjectName("welcomePage");
    page->setTitle("Welcome to Portico Setup");
    welcome_text_ = wrapped("");
    welcome_text_->setObjectName("welcomeText");
    auto* uninstall = new QPushButton("&Uninstall...");
    uninstall->setObjectName("uninstallButton");
    // Uninstall runs straight from the welcome page, outside the wizard's sequence of pages.
    connect(uninstall, &QPushButton::clicked, this, &SetupWizard::run_uninstall);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(welcome_text_);
    layout->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(wrapped("To remove the suite from this machine instead, choose Uninstall."), 1);
    row->addWidget(uninstall);
    layout->addLayout(row);
    return page;
}

void SetupWizard::refresh_welcome() {
    QString text;
    // The text depends on the registry, so it is rebuilt after an uninstall.
    if (is_installed(env_.registry)) {
        std::string root = installed_root(env_.registry);
        text = "Portico is already installed on this machine" +
               (root.empty() ? QString(".") : " in " + q(root) + ".") +
               "\n\nSetup can install it again over that installation: your settings in the registry and "
               "your documents are kept; the programs are replaced.\n\nChoose Next to go on.";
    } else {
        text = "Setup installs the Portico web publishing suite: the kestrel32 web server, its companion "
               "programs and a sample site.\n\nChoose Next to go on, or Cancel to leave setup.";
    }
    // For a user other than root, the proposed destination and the registry are in the home
    // directory.
    if (!env_.root)
        text += "\n\nYou are not root: installing for the whole machine (/opt, the system registry, systemd) "
                "needs root. Setup offers a destination and a registry in your home directory instead, "
                "without a service.";
    text += "\n\nRegistry: " + q(env_.registry);
    welcome_text_->setText(text);
}

QWizardPage* SetupWizard::make_destination() {
    auto* page = new DestinationPage(this);
    page->setObjectName("destinationPage");
    page->setTitle("Destination");
    page->setSubTitle("The directory the suite is installed into. It becomes the server root.");
    // Root is offered /opt/portico; any other user is offered the destination home_destination
    // answers.
    destination_ = new QLineEdit(q(env_.root ? std::string(DEFAULT_DESTINATION) : home_destination(env_)));
    destination_->setObjectName("destination");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(wrapped("Setup copies the server, the companion programs and the sample site into this "
                              "directory. Installing from: " +
                              q(source_)));
    auto* form = new QFormLayout;
    form->addRow("&Directory:", destination_);
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

QWizardPage* SetupWizard::make_names() {
    auto* page = new NamesPage(this);
    page->setObjectName("namesPage");
    page->setTitle("Server name and administrator");
    page->setSubTitle("Both are required, up to 64 characters each.");
    server_name_ = new QLineEdit;
    server_name_->setObjectName("serverName");
    // The limit is NAME_LIMIT + 1, which is 65, so one character too many can still be typed and
    // check_names reports it, instead of the field silently cutting the name short.
    server_name_->setMaxLength(static_cast<int>(NAME_LIMIT) + 1);
    admin_ = new QLineEdit;
    admin_->setObjectName("admin");
    admin_->setMaxLength(static_cast<int>(NAME_LIMIT) + 1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(wrapped("The server name is the name clients reach the site by; the administrator's "
                              "address appears on the server's error pages."));
    auto* form = new QFormLayout;
    form->addRow("&Server name:", server_name_);
    form->addRow("&Administrator's address:", admin_);
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

QWizardPage* SetupWizard::make_documents() {
    auto* page = new DocumentsPage(this);
    page->setObjectName("documentsPage");
    page->setTitle("Documents");
    page->setSubTitle("Where the site's documents are, and the document a directory shows.");
    // Installing cannot be taken back with Back.
    page->setCommitPage(true);
    // The commit button replaces Next; after it, the wizard cannot go back to the pages before.
    page->setButtonText(QWizard::CommitButton, "&Install");
    docroot_ = new QLineEdit(q(DEFAULT_DOCROOT));
    docroot_->setObjectName("docroot");
    index_ = new QLineEdit(q(DEFAULT_INDEX));
    index_->setObjectName("index");
    service_ = new QCheckBox("Install the web server as a systemd &service (kestrel32.service)");
    service_->setObjectName("service");
    // The box is disabled for users other than root; check_answers still rejects a service answer
    // it cannot honour.
    service_->setEnabled(env_.root);
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    form->addRow("Document &root:", docroot_);
    form->addRow("&Index document:", index_);
    layout->addLayout(form);
    layout->addWidget(wrapped("The document root is relative to the server root (empty: htdocs); the index "
                              "document is a file name (empty: index.html)."));
    layout->addSpacing(12);
    layout->addWidget(service_);
    // The note under the box is chosen from root and systemd: three cases, one text each.
    layout->addWidget(wrapped(env_.root ? (env_.systemd ? "Without the service, setup starts the server once "
                                                          "as a normal program."
                                                        : "systemd does not run on this machine: the unit is "
                                                          "written, but not enabled or started.")
                                        : "Only root can install the service."));
    layout->addStretch();
    return page;
}

QWizardPage* SetupWizard::make_progress() {
    auto* page = new ProgressPage(this);
    page->setObjectName("progressPage");
    page->setTitle("Installing");
    log_ = new QPlainTextEdit;
    log_->setObjectName("log");
    log_->setReadOnly(true);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(log_);
    return page;
}

QWizardPage* SetupWizard::make_finished() {
    auto* page = new QWizardPage;
    page->setObjectName("finishedPage");
    page->setTitle("Portico is installed");
    finished_text_ = wrapped("");
    finished_text_->setObjectName("finishedText");
    url_ = new QLabel;
    url_->setObjectName("url");
    url_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    url_->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(finished_text_);
    layout->addWidget(url_);
    layout->addStretch();
    return page;
}

void SetupWizard::run_install() {
    Answers a;
    a.destination = s(destination_);
    a.server_name = s(server_name_);
    a.admin = s(admin_);
    a.docroot = s(docroot_);
    a.index = s(index_);
    a.source = source_;
    a.service = service_->isChecked();
    // The log is cleared before the steps report, so only this run's lines are shown.
    log_->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Each step's line is appended as soon as it is reported.
    outcome_ = install(a, env_, [this](std::string_view line) {
        log_->appendPlainText(q(line));
        // processEvents repaints the log during the blocking installation, and excluding user
        // input keeps clicks from reaching the wizard meanwhile.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    QApplication::restoreOverrideCursor();
    // Notes go to the log whether the installation succeeded or not, before the line that says why
    // it stopped.
    for (const auto& note : outcome_.notes)
        log_->appendPlainText(q(note));
    // On failure the progress page stays incomplete, so the finished page is never shown.
    if (!outcome_.ok) {
        log_->appendPlainText("Setup stopped: " + q(outcome_.error));
        ui::message_box(this, "Setup stopped: " + outcome_.error, ui::Icon::Error);
        return;
    }
    log_->appendPlainText("Done.");
    // The destination is shown as stored, so "/opt/portico/" appears as "/opt/portico".
    std::string text = "The suite is installed in " + normalize_directory(a.destination) + ".";
    // A server_pid of 0 means no server was started as a normal process, so nothing is said about
    // it running.
    if (outcome_.server_pid > 0) text += " The web server runs.";
    for (const auto& note : outcome_.notes)
        text += "\n\n" + note;
    text += "\n\nYour site:";
    finished_text_->setText(q(text));
    // The URL is HTML-escaped both in the link and in its text, because it is built from the typed
    // server name.
    url_->setText("<a href=\"" + q(outcome_.url).toHtmlEscaped() + "\">" + q(outcome_.url).toHtmlEscaped() +
                  "</a>");
}

void SetupWizard::run_uninstall() {
    // This check comes before any question, so a running server ends the uninstall without asking
    // anything.
    if (server_running(env_.registry)) {
        ui::message_box(this, RUNNING_MESSAGE, UNINSTALL_CAPTION, ui::Icon::Exclamation);
        return;
    }
    UninstallAnswers answers;
    // ask stores whether the answer was Yes and answers whether to go on: No and Cancel both leave
    // the choice false, but only Cancel ends the uninstall.
    auto ask = [&](const std::string& question, bool& answer) {
        ui::Answer a =
            ui::message_box(this, question, UNINSTALL_CAPTION, ui::Icon::Question, ui::Buttons::YesNoCancel);
        answer = a == ui::Answer::Yes;
        return a != ui::Answer::Cancel;
    };
    // The questions are asked in order and short-circuited, so a Cancel to the first question
    // skips the second; nothing has been removed by then.
    if (!ask(ASK_SERVICE, answers.service) || !ask(ASK_REGISTRY, answers.registry)) return;
    std::string root = installed_root(env_.registry);
    // The root is read before uninstall, which may delete the keys that record it; without a
    // recorded root the files question is not asked and files stays false.
    if (!root.empty() && !ask(ask_files(root), answers.files)) return;
    // No progress callback is passed, so the steps report nothing; the user sees only the final
    // message.
    Outcome outcome = uninstall(answers, env_);
    std::string text = outcome.ok ? "Portico has been removed." : "The uninstall stopped: " + outcome.error;
    for (const auto& note : outcome.notes)
        text += "\n\n" + note;
    ui::message_box(this, text, UNINSTALL_CAPTION, outcome.ok ? ui::Icon::Information : ui::Icon::Error);
    // After the removal, is_installed and installed_root may answer differently, so the welcome
    // text is rebuilt.
    refresh_welcome();
}

} // namespace instalr
