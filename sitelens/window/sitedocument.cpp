// sitedocument.cpp -- scans of a site tree run from the windows.
#include "sitedocument.h"

#include "messagebox.h"

#include <QApplication>
#include <QEventLoop>

namespace portico::sitelens::window {

namespace ui = portico::ui;

// The model polls this. The flag is set by SiteDocument::stop and cleared by run at both the start
// and the end of a scan.
bool WindowScanControl::stop_requested() {
    return document_.stopping();
}

void WindowScanControl::yield() {
    // Processing events costs little but not nothing: a scan of thousands of small documents yields
    // often, so the window is given its turn every 20 ms.
    auto now = std::chrono::steady_clock::now();
    // A call 5 ms after the last yield returns at once. Otherwise events are processed for at most
    // 50 ms, which is where Stop and window closes are seen.
    if (now - last_yield_ < std::chrono::milliseconds(20)) return;
    last_yield_ = now;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Yielding after the report lets the status bar repaint during a long scan.
void WindowScanControl::status(std::string_view text) {
    document_.report_status(text);
    yield();
}

bool WindowScanControl::ask(std::string_view caption, std::string_view text) {
    // Only a Yes answer gives true; any other answer gives false.
    return ui::message_box(QApplication::activeWindow(), text, caption, ui::Icon::Question,
                           ui::Buttons::YesNo) == ui::Answer::Yes;
}

void WindowScanControl::inform(std::string_view caption, std::string_view text) {
    ui::message_box(QApplication::activeWindow(), text, caption, ui::Icon::Information);
}

registry::Key duplicate_key(const registry::Key& key) {
    registry::Key copy;
    registry::open_key(key, "", copy);
    return copy;
}

// The document keeps its own key handles. The tree is built from the copy in server_root_, which
// is declared before tree_ and so is already set when the tree is made.
SiteDocument::SiteDocument(const registry::Key& local_root, const registry::Key& server_root,
                           std::string machine, ServerSettings server, ViewerSettings viewer,
                           std::unique_ptr<LinkChecker> checker)
    : local_root_(duplicate_key(local_root)), server_root_(duplicate_key(server_root)),
      machine_(std::move(machine)),
      tree_(std::make_unique<SiteTree>(server_root_, std::move(server), viewer, std::move(checker))) {}

SiteDocument::~SiteDocument() = default;

QString SiteDocument::title() const {
    SiteNode* r = root();
    if (!r) return QStringLiteral("Sitelens");
    return QString::fromStdString(r->shown_url());
}

bool SiteDocument::run(const std::function<bool()>& scan) {
    // A second scan is refused without calling `scan`, and false is returned.
    if (busy_) return false;
    busy_ = true;
    stop_ = false;
    emit busy_changed(true);
    bool done = false;
    try {
        done = scan();
    } catch (...) {
        busy_ = false;
        stop_ = false;
        emit busy_changed(false);
        throw;
    }
    busy_ = false;
    stop_ = false;
    emit status_text(QString());
    emit busy_changed(false);
    return done;
}

bool SiteDocument::create(std::string_view url, std::string& message) {
    bool made = false;
    run([&] {
        made = tree_->create(url, control_, &message) != nullptr;
        return made;
    });
    // A refused or stopped scan that left no message still gets one.
    if (!made && message.empty()) message = "The scan was stopped";
    return made;
}

bool SiteDocument::expand(SiteNode& node) {
    // Returns true with no scan and no signal.
    if (node.scanned) return true;
    return run([&] {
        bool done = tree_->expand(node, control_);
        emit children_changed(&node);
        return done;
    });
}

bool SiteDocument::refresh(SiteNode& node) {
    // Checked here, before children_dropping, because the windows drop their items on that signal;
    // a refusal inside run would come only after they were gone.
    if (busy_) return false;
    emit children_dropping(&node);
    return run([&] {
        bool done = tree_->refresh(node, control_);
        emit children_changed(&node);
        return done;
    });
}

} // namespace portico::sitelens::window
