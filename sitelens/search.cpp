// search.cpp -- node texts and the Find Node walk.
#include "search.h"

#include <algorithm>
#include <cctype>

namespace portico::sitelens {

// Returns a reference to one of the node's own members, so the text lives as long as the node
// does; the return after the switch covers a ViewMode value outside the five named cases.
const std::string& node_text(const SiteNode& node, ViewMode mode) {
    switch (mode) {
    case ViewMode::Hyperlink:
        return node.link_text;
    case ViewMode::FileName:
        return node.local_path;
    case ViewMode::Title:
        return node.title;
    case ViewMode::Label:
        return node.label;
    case ViewMode::Url:
        return node.full_url;
    }
    return node.link_text;
}

namespace {

bool contains(std::string_view haystack, std::string_view needle, bool match_case) {
    if (match_case) return haystack.find(needle) != std::string_view::npos;
    // Without match_case, both sides go through tolower after a cast to unsigned char, so bytes
    // above 127 are compared without passing a negative value to tolower.
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != haystack.end();
}

} // namespace

bool node_matches(const SiteNode& node, const FindQuery& query) {
    // Every bit of query.flags must be set: a query for FLAG_EXTERNAL|FLAG_BROKEN rejects a node
    // that has only FLAG_EXTERNAL, and a query with flags 0 passes every node.
    if ((node.flags & query.flags) != query.flags) return false;
    return query.text.empty() || contains(node_text(node, query.in), query.text, query.match_case);
}

bool search_descends(const SiteNode& node) {
    if (node.depth >= MAX_SEARCH_DEPTH) return false;
    if ((node.has(FLAG_EXTERNAL) || node.has(FLAG_VIRTUAL)) && !node.scanned) return false;
    return !node.children.empty();
}

SiteNode* search_next(SiteNode& node) {
    if (search_descends(node)) return node.children.front().get();
    // Climbs one level at a time and takes the next sibling by row, so row must equal the node's
    // index in its parent's children; the root has no parent, so the walk ends there with nullptr.
    for (SiteNode* at = &node; at->parent; at = at->parent) {
        SiteNode* parent = at->parent;
        if (at->row + 1 < parent->children.size()) return parent->children[at->row + 1].get();
    }
    return nullptr;
}

SiteNode* find_node(SiteNode& start, bool include_start, const FindQuery& query,
                    const std::function<bool(SiteNode&)>& visit, bool* cancelled) {
    if (cancelled) *cancelled = false;
    SiteNode* at = &start;
    // The start node is visited but not tested, so visit can read its children before search_next
    // decides whether to go down into them.
    if (!include_start) {
        // The children of the node found last may not have been read when it was found.
        if (!visit(*at)) {
            if (cancelled) *cancelled = true;
            return nullptr;
        }
        at = search_next(*at);
    }
    while (at) {
        if (!visit(*at)) {
            if (cancelled) *cancelled = true;
            return nullptr;
        }
        // The test comes after visit, so a node that visit has just scanned is tested with its
        // scanned state.
        if (node_matches(*at, query)) return at;
        at = search_next(*at);
    }
    return nullptr;
}

} // namespace portico::sitelens
