// cgi_output.cpp -- what a CGI program wrote: a complete response passed through, or a CGI header
// (Content-type, Location, URI, Status and further headers) that becomes the response.
#include "cgi_internal.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <thread>

#include "../netio.h"
#include "../request.h"
#include "../response.h"
#include "../serverlog.h"

namespace kestrel::cgi {

namespace {

constexpr int MAX_LOCAL_REDIRECTS = 10;

// Local redirects nest (the document served may itself be a CGI program); a bound keeps a program that
// names itself from recursing until the stack runs out.
thread_local int local_redirect_depth = 0;

void close_output(TCB* tcb) {
    if (tcb->open_file) std::fclose(tcb->open_file);
    tcb->open_file = nullptr;
}

// "scheme://...": letters, then ":" and "//".
bool is_full_url(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])))
        ++i;
    return i > 0 && s.substr(i).starts_with("://");
}

} // namespace

void send_cgi_output(const CgiRequest& req, TCB* tcb) {
    const char* path = req.file(tcb, CGI_OUTPUT);
    unsigned long tid = tcb->thread_id;
    std::FILE* f = nullptr;
    for (int attempt = 0;; ++attempt) {
        f = std::fopen(path, "rb");
        if (f) break;
        int e = errno;
        if (!lock_like_error(e) || attempt >= LOCK_RETRIES) {
            server_log("[%lx]Failed to open CGI output file %s\n[%lx]%s\n", tid, path, tid, std::strerror(e));
            std::snprintf(tcb->work, sizeof tcb->work, "Couldn't find CGI output from \"%s\"",
                          req.script.c_str());
            send_error(500, tcb->work, tcb);
        }
        if (req.debug) server_log("[%lx]outfile still locked(%d)\n", tid, attempt + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(LOCK_RETRY_MS));
    }
    tcb->open_file = f;
    tcb->status = 200;

    char first[8];
    size_t got = std::fread(first, 1, sizeof first, f);
    std::rewind(f);
    if ((got == 8 && strncasecmp(first, "HTTP/1.0", 8) == 0) ||
        has_prefix_nocase(base_name(req.script), "nph-")) {
        if (req.debug) server_log("CGI Transparent, send outfile to client\n");
        tcb->bytes_sent = 0;
        nwritefp(tcb);
        nflush(tcb);
        close_output(tcb);
        return;
    }

    if (req.debug) server_log("Script output needs header parse.\n");
    // The request's own Content-type is still in the field the response uses; a program that names
    // no type must not answer with the type of the request body.
    tcb->content_type[0] = 0;
    tcb->content_encoding[0] = 0;
    tcb->location[0] = 0;
    tcb->last_modified[0] = 0;
    tcb->status_text[0] = 0;
    parse_cgi_header(f, req, tcb);

    std::string location = tcb->location;
    if (is_full_url(location)) {
        close_output(tcb);
        if (req.debug) server_log("Script indicated redirect to %s\n", log_safe(location).c_str());
        tcb->location[0] = 0;
        send_error(302, location.c_str(), tcb);
    }
    if (!location.empty() &&
        (location[0] == '/' || location[0] == '\\' || (location.size() > 1 && location[1] == ':'))) {
        close_output(tcb);
        if (req.debug) server_log("Script returned local document path %s\n", log_safe(location).c_str());
        size_t q = location.find('?');
        std::string args = q == std::string::npos ? "" : location.substr(q + 1);
        std::string target = location.substr(0, q);
        if (req.debug)
            server_log("CGI -> GET %s, args %s\n", log_safe(target).c_str(), log_safe(args).c_str());
        if (local_redirect_depth >= MAX_LOCAL_REDIRECTS) {
            server_log("CGI local redirect loop at %s\n", log_safe(target).c_str());
            send_error(500, "CGI program redirected to local documents too many times.", tcb);
        }
        // The new document's response starts afresh: nothing of this program's header carries over.
        tcb->location[0] = 0;
        tcb->status_text[0] = 0;
        tcb->content_type[0] = 0;
        for (int i = 0; i < tcb->extra_header_count && i < TCB_MAX_EXTRA_HEADERS; ++i) {
            std::free(tcb->extra_headers[i].name);
            std::free(tcb->extra_headers[i].value);
            tcb->extra_headers[i] = TCB_HEADER{nullptr, nullptr};
        }
        tcb->extra_header_count = 0;
        tcb->content_length = -1;
        std::vector<char> buffer(TCB_NETBUF_SIZE);
        copy_field(buffer.data(), buffer.size(), target);
        struct Depth {
            Depth() { ++local_redirect_depth; }
            ~Depth() { --local_redirect_depth; }
        } depth;
        get_request("GET", buffer.data(), args.c_str(), tcb);
        return;
    }

    if (req.debug) server_log("Script: copy remainder of outfile to net\n");
    tcb->content_length = -1;
    if (!tcb->simple_request) write_response_header(true, tcb);
    if (tcb->head_request) {
        tcb->bytes_sent = -1; // no body: the access log shows "-"
    } else {
        tcb->bytes_sent = 0;
        nwritefp(tcb);
    }
    nflush(tcb);
    close_output(tcb);
}

} // namespace kestrel::cgi
