// report.cpp -- writing a site tree depth first.
#include "report.h"

#include <vector>

namespace portico::sitelens {

namespace {

// A field never holds the tab or line end that separate fields and lines.
std::string field(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

} // namespace

std::string report_line(const SiteNode& node) {
    std::string line = std::to_string(node.depth);
    line += '\t';
    line += kind_name(node.kind);
    line += '\t';
    line += flag_names(node.flags);
    line += '\t';
    line += field(node.shown_url());
    line += '\t';
    line += field(node.title);
    return line;
}

std::string summary_line(const ReportCounts& c) {
    return "# " + std::to_string(c.documents) + " documents, " + std::to_string(c.links) + " links, " +
           std::to_string(c.broken) + " Broken, " + std::to_string(c.not_verified) + " Not Verified";
}

ReportCounts write_report(SiteTree& tree, SiteNode& root, std::FILE* out, ScanControl& control) {
    ReportCounts counts;
    std::vector<SiteNode*> stack{&root};
    while (!stack.empty()) {
        SiteNode* node = stack.back();
        stack.pop_back();
        if (!tree.settle(*node, control)) break;
        if (node != &root) {
            // Pages met for the first time are scanned; their links' checks run while the report
            // goes on, and each settles when its line is written.
            SiteNode* first = node->full_url.empty() ? nullptr : tree.find_scanned(node->full_url);
            bool met_again = first && first != node;
            if (met_again) node->title = first->title;
            if (!met_again && !node->has(FLAG_EXTERNAL) && !tree.expand(*node, control, false)) break;
        }
        std::string line = report_line(*node);
        line += '\n';
        std::fputs(line.c_str(), out);
        if (node != &root) ++counts.links;
        if (node->has(FLAG_BROKEN)) ++counts.broken;
        if (node->has(FLAG_NOT_VERIFIED)) ++counts.not_verified;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(it->get());
    }
    counts.documents = tree.documents_read();
    std::fputs((summary_line(counts) + "\n").c_str(), out);
    return counts;
}

} // namespace portico::sitelens
