// mapping.h -- what a link points to: local or external, the file behind a local URL, and its kind.
//
// A local URL is mapped to its file the way the server maps it: special functions first, then the
// redirect table, the program maps before the document map, the index document for a directory, and
// a listing when there is none. Everything here is pure over the settings read at start, except the
// file status reads and the image map look-up in the registry.
#pragma once

#include "registry.h"
#include "siteconfig.h"
#include "sitenode.h"

#include <string>
#include <string_view>

namespace portico::sitelens {

// Whether the server itself serves the URL: scheme "http", the server's port, and the host
// "localhost", "127.0.0.1" or the server's name (the machine's name when ServerName is empty).
bool is_local(const UrlParts& url, const ServerSettings& settings, std::string_view machine_name);

// The content type TypeMap gives for a path's extension (its file name from the last "."), the value
// name's leading "." being optional; "" when no value matches.
std::string type_for_path(std::string_view path, const ServerSettings& settings);

// The extension (without ".") of the first TypeMap value whose type is `mime_type`; "" for none.
std::string extension_for_type(std::string_view mime_type, const ServerSettings& settings);

// Sets the node's kind from its scheme, its type and its flags. The type is node.mime_type when it is
// already known (from HTTP); otherwise it is looked up and stored.
void classify(SiteNode& node, const ServerSettings& settings);

// What mapping a local node came to.
enum class MapResult {
    Mapped,     // the node's kind, flags, path and status are set
    Redirected, // RedirMap replaced the node's URL: interpret it afresh
};

// Maps a local node (its url set, not Broken) to its file. `server_key` is the server's key (for the
// image maps); it may be closed, in which case every image map counts as undefined.
MapResult map_local(SiteNode& node, const ServerSettings& settings, const registry::Key& server_key);

// The local host's name, as the server answers when ServerName is empty.
std::string machine_host_name();

} // namespace portico::sitelens
