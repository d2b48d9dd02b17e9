// report.h -- the whole tree as text: one node a line, depth first, and a summary line.
//
// Line format (tab-separated): depth, kind name, state flags joined by "," (empty when none), full
// URL (the link text when the full URL is empty), title. Then "# N documents, N links, N Broken,
// N Not Verified". Scripts outside the project read this format; sitelens/README.md states it.
#pragma once

#include "sitetree.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace portico::sitelens {

struct ReportCounts {
    size_t documents = 0;    // documents and image maps read
    size_t links = 0;        // lines below the root
    size_t broken = 0;       // lines with Broken
    size_t not_verified = 0; // lines with Not Verified
};

// One node's line, without its line end.
std::string report_line(const SiteNode& node);

// The summary line, without its line end.
std::string summary_line(const ReportCounts& counts);

// Scans every node below the (already scanned) root that is not External and writes the report.
// A full URL met again is written again but not scanned again. Stops early when `control` asks.
ReportCounts write_report(SiteTree& tree, SiteNode& root, std::FILE* out, ScanControl& control);

} // namespace portico::sitelens
