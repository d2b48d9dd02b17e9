// urlmap.cpp -- MultiHome prefixes and the mapping of URL paths to local paths and back.
//
// A mapped path always stays inside the directory its map names: the URL path is cleaned of dot
// segments and runs of "/" first, must begin with "/", and an alias matches only at a segment boundary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config.h"
#include "failure.h"
#include "html.h"
#include "request.h"
#include "response.h"
#include "serverlog.h"
#include "urlmap.h"
#include "util.h"

namespace kestrel {

namespace {

// The value listed for a local address (compared without regard to case), or nullptr.
const std::string* find_multihome(const std::vector<MultiHomeEntry>& list, const char* address) {
    for (const MultiHomeEntry& entry : list)
        if (strcasecmp(entry.address.c_str(), address) == 0) return &entry.value;
    return nullptr;
}

bool has_prefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A map path without its trailing "/" characters ("/" itself becomes empty), so that joining it to the
// rest of a path, which begins with "/", never runs two names together.
std::string_view trimmed(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// `prefix` (trimmed) is a leading part of `path` that ends at a segment boundary.
bool has_path_prefix(std::string_view path, std::string_view prefix) {
    if (!has_prefix(path, prefix)) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// Whether any segment of the path is "..": such a path could leave the mapped directory.
bool has_parent_segment(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool no_url_prefix(const TCB* tcb) {
    return tcb->url_prefix == nullptr || tcb->url_prefix[0] == '\0';
}

// Replaces the first `count` characters of the path buffer by `replacement`; a result that would not
// fit the buffer is refused.
void replace_front(char* path, size_t count, std::string_view replacement, TCB* tcb) {
    size_t length = std::strlen(path);
    if (length - count + replacement.size() >= TCB_NETBUF_SIZE) send_error(400, "Request URL too long.", tcb);
    std::memmove(path + replacement.size(), path + count, length - count + 1);
    std::memcpy(path, replacement.data(), replacement.size());
}

} // namespace

[[noreturn]] void redirect_to_full_url(const char* path, const char* trace_format, TCB* tcb) {
    std::string url(TCB_NETBUF_SIZE, '\0');
    make_full_url(url.data(), path[0] == '/' ? path : "/", tcb);
    if (path[0] != '/') std::strncat(url.data(), path, TCB_NETBUF_SIZE - std::strlen(url.c_str()) - 1);
    if (std::strlen(url.c_str()) >= 1024) send_error(400, "Request URL too long.", tcb);
    escape_url(url.data());
    if (trace_format) TRACE(TRACE_HTTP, trace_format, log_safe(url).c_str());
    send_error(302, url.c_str(), tcb);
}

void apply_local_prefix(TCB* tcb) {
    tcb->server_name = config.server_name.c_str();
    tcb->url_prefix = nullptr;
    if (config.url_prefixes.empty()) return;

    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (getsockname(tcb->socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        server_log("getsockname() failed, code = %d\n", errno);
        return;
    }
    char address[INET6_ADDRSTRLEN] = "";
    if (local.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, address, sizeof address);
    else if (local.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, address, sizeof address);

    char message[128];
    const std::string* prefix = find_multihome(config.url_prefixes, address);
    if (!prefix) {
        std::snprintf(message, sizeof message, "Connection via unknown local IP address [%s].", address);
        send_error(500, message, tcb);
    }
    TRACE(TRACE_SERVICE, "(received on [%s] -> prefix \"%s\")\n", address, prefix->c_str());
    tcb->url_prefix = prefix->c_str();
    const std::string* host = find_multihome(config.host_names, address);
    if (!host) {
        std::snprintf(message, sizeof message, "Missing HostName value for local IP address [%s]", address);
        send_error(500, message, tcb);
    }
    tcb->server_name = host->c_str();
}

MapKind map_url(char* path, TCB* tcb) {
    if (path[0] != '/') send_error(400, "Invalid URL path.", tcb);

    // 1. Runs of "/" are one "/" (the file system reads them so), and dot segments go. A client that
    // sent dot segments gets the clean URL back, unless it sent a body or a query, which a redirect
    // would lose. Removing a dot segment can leave "//" behind ("/a/.//b"), hence the second collapse.
    collapse_slashes(path);
    bool cleaned = normalize_url_path(path);
    collapse_slashes(path);
    if (cleaned) {
        if (path[0] == '\0') std::strcpy(path, "/");
        if (has_parent_segment(path)) send_error(400, "Invalid URL path.", tcb);
        const char* line = tcb->request_line;
        if (strncasecmp(line, "POST", 4) != 0 && strncasecmp(line, "PUT", 3) != 0 && !std::strchr(line, '?'))
            redirect_to_full_url(path, "URL has spurious path elements, fix client with redirect to \"%s\"\n",
                                 tcb);
    }
    if (has_parent_segment(path)) send_error(400, "Invalid URL path.", tcb);

    // 2, 3. MultiHome: a prefixed tree is reachable only through its own address.
    if (no_url_prefix(tcb)) {
        for (const MultiHomeEntry& entry : config.url_prefixes)
            if (!entry.value.empty() && has_prefix(path, entry.value)) send_error(404, path, tcb);
    } else {
        replace_front(path, 0, tcb->url_prefix, tcb);
    }

    // 4. Redirects, matched exactly; the first in table order wins.
    for (const Redirect& redirect : config.redirects)
        if (redirect.url == path) {
            if (redirect.target.size() >= TCB_NETBUF_SIZE) send_error(500, "Redirect target too long.", tcb);
            std::memcpy(path, redirect.target.c_str(), redirect.target.size() + 1);
            return MAP_REDIRECT;
        }

    // 5. The alias with the most "/" in its URL path; the first in table order among equals.
    const Alias* best = nullptr;
    int best_depth = -1;
    for (const Alias& alias : config.aliases) {
        if (!has_path_prefix(path, trimmed(alias.url))) continue;
        int depth = count_slashes(alias.url.c_str());
        if (depth > best_depth) {
            best = &alias;
            best_depth = depth;
        }
    }
    if (!best) {
        replace_front(path, 0, trimmed(config.document_root), tcb);
        if (path[0] == '\0') std::strcpy(path, "/");
        tcb->mapped_depth = count_slashes(config.document_root.c_str());
        return MAP_DOCUMENT;
    }
    replace_front(path, trimmed(best->url).size(), trimmed(best->path), tcb);
    if (path[0] == '\0') std::strcpy(path, "/");
    tcb->mapped_depth = count_slashes(best->path.c_str());
    return best->kind;
}

void path_to_url(char* path, TCB* tcb) {
    std::string_view local = path;

    // The alias whose local path holds this path, limited to this connection's MultiHome tree.
    const Alias* best = nullptr;
    int best_depth = -1;
    for (const Alias& alias : config.aliases) {
        if (!has_path_prefix(local, trimmed(alias.path))) continue;
        if (!no_url_prefix(tcb)) {
            if (!has_prefix(alias.url, tcb->url_prefix)) continue;
        } else {
            bool prefixed = false;
            for (const MultiHomeEntry& entry : config.url_prefixes)
                if (!entry.value.empty() && has_prefix(alias.url, entry.value)) prefixed = true;
            if (prefixed) continue;
        }
        int depth = count_slashes(alias.url.c_str());
        if (depth > best_depth) {
            best = &alias;
            best_depth = depth;
        }
    }

    // When both the document root and an alias hold the path, the longer (closer) one names it.
    std::string url;
    std::string_view root = trimmed(config.document_root);
    bool in_root = !config.document_root.empty() && has_path_prefix(local, root);
    if (in_root && (!best || trimmed(best->path).size() <= root.size())) {
        url = local.substr(root.size());
    } else if (best) {
        url = trimmed(best->url);
        url += local.substr(trimmed(best->path).size());
    } else {
        url = local;
    }
    if (!no_url_prefix(tcb)) url.erase(0, std::min(std::strlen(tcb->url_prefix), url.size()));
    if (url.empty()) url = "/";
    size_t n = std::min(url.size(), static_cast<size_t>(TCB_NETBUF_SIZE - 1));
    std::memcpy(path, url.data(), n);
    path[n] = '\0';
}

std::string url_of(const char* local_path, TCB* tcb) {
    std::string buffer(TCB_NETBUF_SIZE, '\0');
    std::snprintf(buffer.data(), buffer.size(), "%s", local_path);
    path_to_url(buffer.data(), tcb);
    return buffer.c_str();
}

void send_not_found(const char* local_path, TCB* tcb) {
    std::string message = html_escape(url_of(local_path, tcb));
    message += "<P>(";
    message += html_escape(local_path);
    message += ")";
    send_error_html(404, message.c_str(), tcb);
}

} // namespace kestrel
