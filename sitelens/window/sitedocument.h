// sitedocument.h -- one site tree shown in the viewer: the model's tree, the scans run on it, and the
// notices its windows need when nodes gain or lose children.
//
// Scans run on the window thread; while one runs, the model yields here and pending events are
// processed, so Stop takes effect at once and the windows stay responsive. One scan at a time per
// document: a second one asked for meanwhile is refused (the model refuses it too).
#pragma once

#include "registry.h"
#include "sitetree.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <string>

namespace portico::sitelens::window {

class SiteDocument;

// Another handle on the same key (keys move, never copy).
registry::Key duplicate_key(const registry::Key& key);

// The model's questions and news, answered by the window: message boxes, the status bar, Stop.
class WindowScanControl : public ScanControl {
  public:
    explicit WindowScanControl(SiteDocument& document) : document_(document) {}
    bool stop_requested() override;
    void yield() override;
    void status(std::string_view text) override;
    bool ask(std::string_view caption, std::string_view text) override;
    void inform(std::string_view caption, std::string_view text) override;

  private:
    SiteDocument& document_;
    std::chrono::steady_clock::time_point last_yield_{};
};

class SiteDocument : public QObject {
    Q_OBJECT
  public:
    // `server_root` is the registry root of the machine whose server is viewed, `local_root` this
    // machine's (the viewer's settings), `machine` the remote machine's name ("" when local).
    SiteDocument(const registry::Key& local_root, const registry::Key& server_root, std::string machine,
                 ServerSettings server, ViewerSettings viewer,
                 std::unique_ptr<LinkChecker> checker = nullptr);
    ~SiteDocument() override;

    SiteTree& tree() { return *tree_; }
    SiteNode* root() const { return tree_->root(); }
    const registry::Key& local_root() const { return local_root_; }
    const registry::Key& server_root() const { return server_root_; }
    const std::string& machine() const { return machine_; }
    QString title() const;

    // Makes and scans the root; false with the message in `message` when it cannot be made.
    bool create(std::string_view url, std::string& message);
    // Scans a node once (nothing when it was scanned); false when stopped or another scan runs.
    bool expand(SiteNode& node);
    // Drops the node's children and scans it afresh.
    bool refresh(SiteNode& node);

    bool busy() const { return busy_; }
    void stop() { stop_ = true; }
    bool stopping() const { return stop_; }

    // Used by the scan control.
    void report_status(std::string_view text) { emit status_text(QString::fromStdString(std::string(text))); }

  signals:
    void status_text(const QString& text);
    void busy_changed(bool busy);
    // Before the node's children are destroyed, and once it has its new ones.
    void children_dropping(portico::sitelens::SiteNode* node);
    void children_changed(portico::sitelens::SiteNode* node);

  private:
    bool run(const std::function<bool()>& scan);

    registry::Key local_root_;
    registry::Key server_root_;
    std::string machine_;
    std::unique_ptr<SiteTree> tree_;
    WindowScanControl control_{*this};
    bool busy_ = false;
    bool stop_ = false;
};

} // namespace portico::sitelens::window
