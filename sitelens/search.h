// search.h -- the texts a tree window shows for a node, and Find Node's walk through the tree.
//
// No window code: the Find Node dialog and the tree windows use these, and tests drive them alone.
#pragma once

#include "sitenode.h"

#include <functional>
#include <string>
#include <string_view>

namespace portico::sitelens {

// What a tree window shows for each node (and what Find Node looks in).
enum class ViewMode { Hyperlink, FileName, Title, Label, Url };

// The node's text in a view mode: the link text as written, its local path, its title, its label or
// its full URL ("" when it has none).
const std::string& node_text(const SiteNode& node, ViewMode mode);

// How deep a search goes below the tree's root.
inline constexpr int MAX_SEARCH_DEPTH = 256;

struct FindQuery {
    std::string text; // "" matches every node that has the flags
    ViewMode in = ViewMode::Hyperlink;
    uint32_t flags = 0; // every one of these must be set (0: no condition)
    bool match_case = false;
};

// Whether the node has the query's flags and its text contains the query's text.
bool node_matches(const SiteNode& node, const FindQuery& query);

// Whether a search goes down into the node's children: not for External or Virtual nodes whose
// children have not been read yet, never below MAX_SEARCH_DEPTH.
bool search_descends(const SiteNode& node);

// The node after `node` in a depth-first walk (parents before children, children in order) that
// goes down only where search_descends allows; nullptr after the last.
SiteNode* search_next(SiteNode& node);

// Searches from `start` (itself included when `include_start`) onwards. `visit` is called for each
// node before it is tested (to scan it and show where the search is); when it answers false the
// search ends and `cancelled` is set. Answers the first match, or nullptr.
SiteNode* find_node(SiteNode& start, bool include_start, const FindQuery& query,
                    const std::function<bool(SiteNode&)>& visit, bool* cancelled = nullptr);

} // namespace portico::sitelens
