// urlmap.h -- helpers of the URL mapping shared with the request handling (map_url, path_to_url and
// apply_local_prefix themselves are declared in request.h).
#pragma once

#include <string>

#include "tcb.h"

namespace kestrel {

// Redirects (302) to the full URL of a path on this server, escaped; traces the URL with `trace_format`
// (one "%s", or nullptr for none) under the HTTP flag. A path without its leading "/" gets one; a full
// URL of 1024 characters or more is refused with 400. Never returns.
[[noreturn]] void redirect_to_full_url(const char* path, const char* trace_format, TCB* tcb);

// The URL of a local path, for messages (path_to_url into a string of its own).
std::string url_of(const char* local_path, TCB* tcb);

// The 404 page for a local path that does not exist: its URL, "<P>(", the local path and ")", the two
// paths escaped for the page. Never returns.
[[noreturn]] void send_not_found(const char* local_path, TCB* tcb);

} // namespace kestrel
