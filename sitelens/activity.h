// activity.h -- the requests for one document found in the server's access log (common log format),
// read from the end backwards so that recent days cost little whatever the log's size.
#pragma once

#include "registry.h"
#include "siteconfig.h"
#include "sitenode.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace portico::sitelens {

struct Request {
    std::string status;  // the status field as logged
    std::string time;    // the text between "[" and "]"
    std::string address; // the client's host field
};

// The access log's path: Logs\TransferLog resolved against Logs\LogDir, itself against ServerRoot.
// "" when the values cannot be read.
std::string access_log_path(const registry::Key& server_root, const ServerSettings& server);

// The URL path the log names a node's document with ("/docs/a.html"); "" for an external node.
std::string logged_path(const SiteNode& node);

// The time of a common-log-format date ("10/Oct/2000:13:55:36 -0700"); -1 when it cannot be read.
time_t parse_log_time(std::string_view text);

// The requests for `path` (and, for a path ending in "/", for `index_doc` in it) within `days` days
// before `now`, newest first. Lines are read backwards until one older than the limit; lines whose
// time cannot be read are skipped. At most `limit` requests.
std::vector<Request> read_activity(const std::string& log_path, std::string_view path,
                                   std::string_view index_doc, int days, time_t now, size_t limit = 10000);

} // namespace portico::sitelens
