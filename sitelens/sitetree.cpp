// sitetree.cpp -- making, expanding and refreshing a site tree.
#include "sitetree.h"

#include "linkurl.h"
#include "mapping.h"
#include "scanner.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace portico::sitelens {

namespace reg = portico::registry;

namespace {

// Flags that come from the link itself; interpret, add_child and copy_scan keep these and
// recompute all the others.
constexpr uint32_t LINK_FLAGS =
    FLAG_MAPPED | FLAG_INLINED; // what the link itself says; kept on re-interpretation
// settle polls a pending check in slices of this length and yields to the control between them.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(50);
// read_document yields to the control once for every 256 links it adds.
constexpr size_t CHILDREN_PER_YIELD = 256;

// Resets a flag guard when a scope ends.
class BusyGuard {
  public:
    // Sets the flag when the guard is made and clears it when the guard is destroyed, so every
    // early return from expand clears busy_.
    explicit BusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyGuard() { flag_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

  private:
    bool& flag_;
};

std::string format_text(const char* format, std::string_view value) {
    std::string text = format;
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

} // namespace

SiteTree::SiteTree(const reg::Key& registry_root, ServerSettings server, ViewerSettings viewer,
                   std::unique_ptr<LinkChecker> checker)
    : server_(std::make_shared<ServerSettings>(std::move(server))), viewer_(viewer),
      machine_name_(machine_host_name()), checker_(std::move(checker)) {
    // The result of open_key is not checked.
    reg::open_key(registry_root, SERVER_KEY, server_key_);
    // The default checker shares the same ServerSettings object through the shared pointer.
    if (!checker_) checker_ = std::make_unique<NetChecker>(server_, machine_name_);
}

SiteTree::~SiteTree() {
    pool_.reset(); // the workers end before the checker they call
}

CheckPool& SiteTree::pool() {
    // Created on first use, with parallel_checks workers.
    if (!pool_) pool_ = std::make_unique<CheckPool>(*checker_, viewer_.parallel_checks);
    return *pool_;
}

std::string SiteTree::home_url() const {
    std::string host = server_->server_name.empty() ? "localhost" : server_->server_name;
    std::string url = "http://" + host;
    uint16_t port = server_->port.value_or(80);
    if (port != 80) url += ":" + std::to_string(port);
    return url + "/";
}

void SiteTree::set_checking_external(bool on) {
    viewer_.check_external = on;
    if (!on && pool_) pool_->cancel_all();
}

void SiteTree::interpret(SiteNode& node, const UrlParts* parent, bool keep_copy) {
    Interpretation in = interpret_link(node.link_text, parent);
    node.url = std::move(in.url);
    node.full_url = std::move(in.full_url);
    // Earlier state flags are dropped; only Mapped and Inlined carry over, and Broken is added
    // when the text cannot be interpreted.
    node.flags = (node.flags & LINK_FLAGS) | (in.broken ? uint32_t(FLAG_BROKEN) : 0u);
    resolve(node, keep_copy);
}

void SiteTree::resolve(SiteNode& node, bool keep_copy, int redirects) {
    node.flags &= LINK_FLAGS | FLAG_BROKEN;
    node.local_path.clear();
    node.mime_type.clear();
    node.size = -1;
    node.modified = 0;
    // Drops any earlier association with a check, so a node is never left waiting on a check for a
    // URL it no longer has.
    pending_.erase(&node);
    if (node.has(FLAG_BROKEN)) {
        node.full_url.clear();
        classify(node, *server_);
        return;
    }
    if (is_local(node.url, *server_, machine_name_)) {
        // A local redirect resolves the node again with its new URL, up to MAX_LOCAL_REDIRECTS
        // times.
        if (map_local(node, *server_, server_key_) == MapResult::Redirected) {
            if (node.has(FLAG_BROKEN)) { // redirected to a URL that cannot be interpreted
                node.full_url.clear();
                classify(node, *server_);
            } else if (redirects >= MAX_LOCAL_REDIRECTS) { // a redirect loop
                node.flags |= FLAG_BROKEN;
                classify(node, *server_);
            } else {
                resolve(node, keep_copy, redirects + 1);
            }
        }
        return;
    }

    node.flags |= FLAG_EXTERNAL;
    // Only non-opaque http and https URLs are checked; mailto, ftp and the like, and every link
    // while external checking is off, get Not Verified.
    bool checkable = !node.url.opaque && (node.url.scheme == "http" || node.url.scheme == "https");
    if (checkable && viewer_.check_external) {
        CheckRequest request;
        request.method = node.method.empty() ? "GET" : node.method;
        request.url = node.url;
        request.url.has_fragment = false;
        request.url.fragment.clear();
        request.keep_copy = keep_copy;
        std::string key = request.method + (keep_copy ? " copy " : " ") + build_full_url(request.url);
        auto& pending = checks_[key];
        // Nodes with the same key share one PendingCheck, and each of them is listed in pending_.
        if (!pending) pending = pool().submit(std::move(request));
        pending_[&node] = pending;
        classify(node, *server_); // until the check says more
        return;
    }
    node.flags |= FLAG_NOT_VERIFIED;
    classify(node, *server_);
}

bool SiteTree::settle(SiteNode& node, ScanControl& control) {
    // Answers true at once when no check is pending for the node; answers false only when the user
    // stops the wait.
    auto it = pending_.find(&node);
    if (it == pending_.end()) return true;
    std::shared_ptr<PendingCheck> pending = it->second;
    if (!pending->done()) {
        control.status(format_text("Connecting to %s...", node.url.host));
        while (!pending->wait_for(WAIT_SLICE)) {
            control.yield();
            if (control.stop_requested()) {
                pending->cancel();
                control.inform("Connect Canceled",
                               format_text("Connection to %s canceled by user", node.url.host));
                // The node stays in pending_, so the next settle waits on the cancelled check's
                // result.
                return false;
            }
        }
    }
    pending_.erase(&node);
    const CheckResult& result = pending->result();
    // A cancelled check is removed from checks_, so the next resolve of that URL submits a new
    // request.
    if (result.outcome == CheckOutcome::Cancelled) { // asked again next time
        for (auto c = checks_.begin(); c != checks_.end(); ++c)
            if (c->second == pending) {
                checks_.erase(c);
                break;
            }
    }
    apply(node, result, control);
    return true;
}

void SiteTree::apply(SiteNode& node, const CheckResult& result, ScanControl& control) {
    if (result.redirected) {
        // The URL the checker ended at replaces the node's URL before the outcome is applied.
        node.url = result.url;
        node.full_url = build_full_url(node.url);
    }
    switch (result.outcome) {
    case CheckOutcome::Success:
        node.flags &= ~(FLAG_BROKEN | FLAG_NOT_VERIFIED);
        node.mime_type = result.mime_type;
        node.size = result.size;
        node.modified = result.modified;
        node.local_path = result.copy_path;
        classify(node, *server_);
        return;
    case CheckOutcome::ErrorStatus:
    case CheckOutcome::TooManyRedirects:
        node.flags |= FLAG_BROKEN;
        classify(node, *server_);
        return;
    case CheckOutcome::Moved:
        // A move makes the node a new link: only its link flags are kept, and it is resolved
        // again, possibly as a local URL now.
        node.flags &= LINK_FLAGS;
        resolve(node, keep_copies_);
        settle(node, control); // a redirect to another server's https is checked at once
        return;
    case CheckOutcome::HostUnknown:
        node.flags |= FLAG_NOT_VERIFIED;
        classify(node, *server_);
        // Asked at most once for the tree, and only while external checking is on.
        if (!asked_dns_ && viewer_.check_external) {
            asked_dns_ = true;
            if (control.ask("DNS Problem", "Perhaps you are disconnected from the Net.\nGive up looking for "
                                           "external documents?"))
                set_checking_external(false);
        }
        return;
    case CheckOutcome::Unreachable:
    case CheckOutcome::Cancelled:
        node.flags |= FLAG_NOT_VERIFIED;
        classify(node, *server_);
        return;
    }
}

SiteNode* SiteTree::create(std::string_view url, ScanControl& control, std::string* message) {
    if (root_) {
        // Forgets the old tree before freeing it, so pending_ and scanned_ keep no pointers to
        // destroyed nodes.
        forget(*root_);
        root_.reset();
    }
    auto root = std::make_unique<SiteNode>();
    root->link_text = link_text_of(url.empty() ? std::string_view(home_url()) : url);
    // The root always asks for a copy, so an external home page can still be parsed from a local
    // file.
    interpret(*root, nullptr, true);
    if (!settle(*root, control)) {
        forget(*root);
        return nullptr;
    }
    if (root->has(FLAG_BROKEN)) {
        if (message)
            *message = format_text("Can't interpret URL\n'%s'", url.empty() ? home_url() : std::string(url));
        forget(*root);
        return nullptr;
    }
    root_ = std::move(root);
    // The tree is kept even when expand is stopped; the root then stays unscanned and can be
    // expanded later.
    expand(*root_, control);
    return root_.get();
}

SiteNode* SiteTree::find_scanned(std::string_view full_url) const {
    auto it = scanned_.find(std::string(full_url));
    return it == scanned_.end() ? nullptr : it->second;
}

void SiteTree::add_child(SiteNode& node, std::string_view text, std::string label, std::string method,
                         uint32_t flags) {
    auto child = std::make_unique<SiteNode>();
    child->link_text = link_text_of(text);
    child->label = std::move(label);
    child->method = std::move(method);
    // Only Mapped and Inlined are taken from the found link; every other flag comes from
    // interpret.
    child->flags = flags & LINK_FLAGS;
    child->depth = node.depth + 1;
    child->parent = &node;
    child->row = node.children.size();
    interpret(*child, &node.url, keep_copies_);
    node.children.push_back(std::move(child));
}

bool SiteTree::read_document(SiteNode& node, ScanControl& control) {
    if (node.kind == Kind::HTML) {
        DocumentScan scan = scan_document(node.local_path);
        // A file that cannot be opened gives no children and no diagnostics, and the expansion
        // still counts as done.
        if (!scan.opened) return true;
        ++documents_read_;
        node.diagnostics = std::move(scan.diagnostics);
        if (scan.title) node.title = *scan.title;
        size_t count = 0;
        for (FoundLink& link : scan.links) {
            if (control.stop_requested()) return false;
            if (++count % CHILDREN_PER_YIELD == 0) control.yield();
            if (link.is_base) {
                // The document's own URL from here on; it stays the file it was read from.
                Interpretation base = interpret_link(link.text, &node.url);
                if (!base.broken) {
                    node.url = std::move(base.url);
                    node.full_url = std::move(base.full_url);
                }
                continue;
            }
            add_child(node, link.text, std::move(link.label), std::move(link.method), link.flags);
        }
        return true;
    }
    if (node.kind == Kind::ImageMap) {
        // The map's name is the URL's file part; a name with no map makes the node Broken.
        ImageMapScan map = read_image_map(server_key_, node.url.file);
        if (!map.defined) {
            node.flags |= FLAG_BROKEN;
            return true;
        }
        ++documents_read_;
        node.flags &= ~FLAG_BROKEN;
        for (FoundLink& link : map.links) {
            if (control.stop_requested()) return false;
            add_child(node, link.text, std::move(link.label), {}, 0);
        }
        if (!map.image.empty()) {
            std::string image = forward_slashes(map.image);
            // The map image is resolved like the icon directory: relative paths are joined to the
            // server root.
            node.local_path = is_absolute_path(image) ? image : join_path(server_->server_root, image);
        }
    }
    return true;
}

void SiteTree::copy_scan(SiteNode& node, SiteNode& from, ScanControl& control) {
    node.kind = from.kind;
    // The node keeps its own link flags and takes the source's state flags.
    node.flags = (node.flags & LINK_FLAGS) | (from.flags & ~LINK_FLAGS);
    node.mime_type = from.mime_type;
    node.title = from.title;
    node.local_path = from.local_path;
    node.size = from.size;
    node.modified = from.modified;
    node.diagnostics = from.diagnostics;
    for (auto& source : from.children) {
        // Each source child is settled first, so the copies carry finished check results and none
        // of them is entered in pending_.
        settle(*source, control);
        auto child = std::make_unique<SiteNode>();
        child->link_text = source->link_text;
        child->label = source->label;
        child->method = source->method;
        child->full_url = source->full_url;
        child->url = source->url;
        child->local_path = source->local_path;
        child->kind = source->kind;
        // Copied children are not scanned, so expanding one of them looks up its own full URL in
        // scanned_ again.
        child->flags = source->flags;
        child->mime_type = source->mime_type;
        child->title = source->title;
        child->size = source->size;
        child->modified = source->modified;
        child->depth = node.depth + 1;
        child->parent = &node;
        child->row = node.children.size();
        node.children.push_back(std::move(child));
    }
    node.is_copy = true;
}

bool SiteTree::expand(SiteNode& node, ScanControl& control, bool settle_children) {
    // busy_ refuses a nested expand, for example one started by a window while yield runs inside a
    // scan.
    if (busy_ || control.stop_requested()) return false;
    BusyGuard guard(busy_);
    if (!settle(node, control)) return false;
    if (!node.scanned) {
        SiteNode* same = node.full_url.empty() ? nullptr : find_scanned(node.full_url);
        drop_children(node);
        node.diagnostics.clear();
        node.is_copy = false;
        // Another node with the same full URL was already parsed, so its results are copied
        // instead of reading the document again.
        if (same && same != &node) {
            copy_scan(node, *same, control);
        } else if (!node.has(FLAG_BROKEN) && !node.has(FLAG_NOT_VERIFIED)) {
            control.status(format_text("Parsing %s...", node.full_url));
            std::string key = node.full_url;
            // When stopped, the node stays unscanned; the next expand drops the partly added
            // children and reads the document again.
            if (!read_document(node, control)) return false;
            // Only the first node scanned under a URL is registered, and only that node gets a
            // scan_key, so forget removes only its own entry.
            if (!key.empty() && scanned_.emplace(key, &node).second) node.scan_key = key;
        }
        node.scanned = true;
    }
    if (settle_children)
        for (auto& child : node.children)
            if (!settle(*child, control)) return false;
    return true;
}

bool SiteTree::refresh(SiteNode& node, ScanControl& control) {
    if (busy_) return false;
    drop_children(node);
    // Also clears the node's own pending check and scanned_ entry, since its URL is interpreted
    // afresh below.
    forget(node);
    node.scanned = false;
    node.is_copy = false;
    node.title.clear();
    node.diagnostics.clear();
    // Clears the cache for the whole tree, so a later resolve anywhere submits a new check.
    checks_.clear(); // external links are asked again
    // A node without a parent is the root, and like the root in create it asks for a copy.
    interpret(node, node.parent ? &node.parent->url : nullptr, node.parent ? keep_copies_ : true);
    return expand(node, control);
}

void SiteTree::forget(SiteNode& top) {
    std::vector<SiteNode*> stack{&top};
    while (!stack.empty()) {
        SiteNode* n = stack.back();
        stack.pop_back();
        pending_.erase(n);
        // Erases the entry only when it points to this node, so a copy that shares the URL never
        // removes the registered node's entry.
        if (auto it = scanned_.find(n->scan_key); it != scanned_.end() && it->second == n) scanned_.erase(it);
        n->scan_key.clear();
        for (auto& child : n->children)
            stack.push_back(child.get());
    }
}

void SiteTree::drop_children(SiteNode& node) {
    // Forgets each subtree before clearing, so no map keeps a pointer to a destroyed child.
    for (auto& child : node.children)
        forget(*child);
    node.children.clear();
}

} // namespace portico::sitelens
