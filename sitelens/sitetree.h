// sitetree.h -- a site as a tree of links: made from a URL or the server's home, expanded one node
// at a time.
//
// Everything runs on the caller's thread except the external checks, which run on a pool of worker
// threads (ParallelChecks of them). A node whose check is still running is "unsettled"; it settles
// (takes the check's result) when the tree waits for it, always on the caller's thread and in tree
// order, so the tree is exactly the one a one-at-a-time scan builds. Long steps call the caller's
// ScanControl between steps: yield() to let a window breathe, stop_requested() to end at once.
#pragma once

#include "linkcheck.h"
#include "registry.h"
#include "siteconfig.h"
#include "sitenode.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace portico::sitelens {

// What a scan asks of whoever runs it. The defaults suit a program without a window: never
// stop, never wait, say nothing, answer No.
class ScanControl {
  public:
    virtual ~ScanControl() = default;
    virtual bool stop_requested() { return false; }
    virtual void yield() {}
    virtual void status(std::string_view /*text*/) {}
    // A yes/no question in a message box with this caption.
    virtual bool ask(std::string_view /*caption*/, std::string_view /*text*/) { return false; }
    // A message in a message box with this caption.
    virtual void inform(std::string_view /*caption*/, std::string_view /*text*/) {}
};

class SiteTree {
  public:
    // `registry_root` is HKEY_LOCAL_MACHINE of the machine whose server is viewed. Without a checker
    // the tree checks over the network (NetChecker).
    SiteTree(const registry::Key& registry_root, ServerSettings server, ViewerSettings viewer,
             std::unique_ptr<LinkChecker> checker = nullptr);
    ~SiteTree();
    SiteTree(const SiteTree&) = delete;
    SiteTree& operator=(const SiteTree&) = delete;

    // Makes the root from `url` (the server's home when empty) and scans it. Returns nullptr when the
    // root comes out Broken ("Can't interpret URL\n'%s'" is then in `message`) or the scan was
    // stopped before the root settled.
    SiteNode* create(std::string_view url, ScanControl& control, std::string* message = nullptr);
    SiteNode* root() const { return root_.get(); }

    // Scans a node once: its links become its children (each interpreted, mapped or checked). With
    // `settle_children` the call returns once every child has settled; without, children whose checks
    // run settle later (settle()). False when stopped (or called again from inside a yield()).
    bool expand(SiteNode& node, ScanControl& control, bool settle_children = true);

    // Waits for the node's check, if one is running, and takes its result. False when stopped.
    bool settle(SiteNode& node, ScanControl& control);
    bool settled(const SiteNode& node) const { return pending_.find(&node) == pending_.end(); }

    // Drops the node's children, interprets it afresh (external checks are made again) and scans it.
    bool refresh(SiteNode& node, ScanControl& control);

    // The first scanned node with this full URL, or nullptr.
    SiteNode* find_scanned(std::string_view full_url) const;

    bool checking_external() const { return viewer_.check_external; }
    void set_checking_external(bool on);

    // Whether checked external documents are kept in temporary copies (the root's always is).
    void set_keep_copies(bool keep) { keep_copies_ = keep; }

    const ServerSettings& server() const { return *server_; }
    const ViewerSettings& viewer() const { return viewer_; }

    // Documents and image maps read so far (copies taken over from another node not counted).
    size_t documents_read() const { return documents_read_; }

    // The home page URL of the local server: http, ServerName ("localhost" when empty), TCP Port, "/".
    std::string home_url() const;

  private:
    void interpret(SiteNode& node, const UrlParts* parent, bool keep_copy);
    void resolve(SiteNode& node, bool keep_copy, int redirects = 0);
    void apply(SiteNode& node, const CheckResult& result, ScanControl& control);
    void copy_scan(SiteNode& node, SiteNode& from, ScanControl& control);
    bool read_document(SiteNode& node, ScanControl& control);
    void add_child(SiteNode& node, std::string_view text, std::string label, std::string method,
                   uint32_t flags);
    void forget(SiteNode& node);        // drops what the indexes know of a subtree
    void drop_children(SiteNode& node); // forgets and destroys the children
    CheckPool& pool();

    registry::Key server_key_;
    std::shared_ptr<ServerSettings> server_;
    ViewerSettings viewer_;
    std::string machine_name_;
    std::unique_ptr<LinkChecker> checker_;
    std::unique_ptr<CheckPool> pool_;
    std::unique_ptr<SiteNode> root_;
    std::unordered_map<const SiteNode*, std::shared_ptr<PendingCheck>> pending_;
    std::unordered_map<std::string, std::shared_ptr<PendingCheck>> checks_; // by method and URL
    std::unordered_map<std::string, SiteNode*> scanned_;
    bool keep_copies_ = true;
    bool busy_ = false;
    bool asked_dns_ = false;
    size_t documents_read_ = 0;
};

inline constexpr int MAX_LOCAL_REDIRECTS = 10;

} // namespace portico::sitelens
