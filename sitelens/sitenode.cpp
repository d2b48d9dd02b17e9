// sitenode.cpp -- kind and flag names of site nodes, and their destruction.
#include "sitenode.h"

#include <array>

namespace portico::sitelens {

namespace {

struct KindInfo {
    std::string_view name;
    std::string_view icon;
};
// Indexed by the numeric value of Kind, so the entries must follow the enum's order, one for each
// of its 21 values.
constexpr std::array<KindInfo, 21> KINDS = {{
    {"HTML", "HTML_ICON"},
    {"Image", "GIF_ICON"},
    {"Program", "CGI_ICON"},
    {"Audio", "AUDIO_ICON"},
    {"Video", "VIDEO_ICON"},
    {"Postscript", "UNKNOWN_ICON"},
    {"Text", "TEXT_ICON"},
    {"MailTo", "MAILTO_ICON"},
    {"Telnet", "TELNET_ICON"},
    {"Special", "SR_ICON"},
    {"ImageMap", "IMAGEMAP_ICON"},
    {"Stats", "STATS_ICON"},
    {"Zero Stats", "ZEROSTATS_ICON"},
    {"Cycle Access", "CYCLEA_ICON"},
    {"Cycle Errors", "CYCLEE_ICON"},
    {"Cycle All", "CYCLEAE_ICON"},
    {"HTML Dir", "DIRECTORY_ICON"},
    {"FTP", "FTP_ICON"},
    {"Gopher", "GOPHER_ICON"},
    {"News", "NEWS_ICON"},
    {"Unknown", "UNKNOWN_ICON"},
}};

const KindInfo& info(Kind kind) {
    auto i = static_cast<size_t>(kind);
    // A number outside the table falls back to the last entry, the Unknown one.
    return i < KINDS.size() ? KINDS[i] : KINDS.back();
}

} // namespace

std::string_view kind_name(Kind kind) {
    return info(kind).name;
}

std::string_view kind_icon(Kind kind) {
    return info(kind).icon;
}

std::string flag_names(uint32_t flags) {
    std::string out;
    for (const FlagInfo& f : FLAG_TABLE)
        if (flags & f.flag) {
            if (!out.empty()) out += ',';
            out += f.name;
        }
    return out;
}

std::vector<std::string_view> flag_icons(uint32_t flags) {
    std::vector<std::string_view> icons;
    for (const FlagInfo& f : FLAG_TABLE) {
        if (!(flags & f.flag)) continue;
        // Broken's icon is left out whenever Not Verified is set, so only the Not Verified icon is
        // drawn.
        if (f.flag == FLAG_BROKEN && (flags & FLAG_NOT_VERIFIED)) continue;
        icons.push_back(f.icon);
    }
    return icons;
}

SiteNode::~SiteNode() {
    // Each node's children are moved onto an explicit stack before that node is destroyed, so
    // every destructor that runs sees an empty children vector and the recursion stays one level
    // deep however deep the tree is.
    std::vector<std::unique_ptr<SiteNode>> stack = std::move(children);
    while (!stack.empty()) {
        std::unique_ptr<SiteNode> node = std::move(stack.back());
        stack.pop_back();
        for (auto& child : node->children)
            stack.push_back(std::move(child));
        node->children.clear();
    }
}

} // namespace portico::sitelens
