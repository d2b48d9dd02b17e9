// request.cpp -- one transaction: the request line and headers, method dispatch, and the handling of
// mapped documents and directories.
#include "request.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "access/access.h"
#include "cgi/cgi.h"
#include "content/dirindex.h"
#include "content/imagemap.h"
#include "counters.h"
#include "failure.h"
#include "html.h"
#include "logs.h"
#include "netio.h"
#include "response.h"
#include "serverlog.h"
#include "stats.h"
#include "urlmap.h"
#include "util.h"

namespace kestrel {

namespace {

// Method, URL and protocol are kept in buffers of this size; longer ones are refused.
constexpr size_t PART_SIZE = 1024;

// Only a space or a tab counts as blank here; any other character, the terminator included, ends a
// skip.
bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// Returns a pointer to the first character that is neither space nor tab; an all-blank text yields
// its own terminator, so the result is an empty string.
const char* skip_space(const char* text) {
    while (is_space(*text))
        ++text;
    return text;
}

// The next part of the request line, up to a space (or the rest of the line when `to_end`), into a
// PART_SIZE buffer; a longer part ends the transaction with 400 and `refusal` as the reason.
void take_part(const char*& line, char* out, bool to_end, const char* refusal, TCB* tcb) {
    // The part's length is the whole rest of the line for the protocol, else the text up to the
    // first space or the end. For "GET /a HTTP/1.0" the method takes n = 3 and the URL n = 2.
    size_t n = to_end ? std::strlen(line) : std::strcspn(line, " ");
    // The buffer also needs room for the terminator, so a part of 1023 bytes fits and one of 1024
    // ends the transaction.
    if (n >= PART_SIZE) send_error(400, refusal, tcb);
    std::memcpy(out, line, n);
    out[n] = '\0';
    line += n;
    // Only one separating space is passed over, so with two spaces between method and URL the URL
    // comes out empty and the protocol keeps the rest.
    if (!to_end && *line == ' ') ++line;
}

// Copies the first word of `value` into a field.
void copy_first_word(char* field, size_t size, const char* value) {
    // Stops at a space or tab, at the end, or after size - 1 bytes. A value " multipart/form-data;
    // boundary=x" gives "multipart/form-data;", because the semicolon is not a blank.
    value = skip_space(value);
    size_t n = 0;
    while (value[n] && !is_space(value[n]) && n + 1 < size)
        ++n;
    std::memcpy(field, value, n);
    field[n] = '\0';
}

// Copies the whole value, its leading blank included, cut to size - 1 bytes. The "%s" format keeps
// a '%' in the value from being read as a conversion.
void copy_value(char* field, size_t size, const char* value) {
    std::snprintf(field, size, "%s", value);
}

// A null type or any name other than the three gateway types means a plain document.
MapKind cgi_kind_of_type(const char* type) {
    if (!type) return MAP_DOCUMENT;
    if (std::strcmp(type, "wwwserver/wincgi") == 0) return MAP_WINDOWS_CGI;
    if (std::strcmp(type, "wwwserver/doscgi") == 0) return MAP_CONSOLE_CGI;
    if (std::strcmp(type, "wwwserver/shellcgi") == 0) return MAP_SHELL_CGI;
    return MAP_DOCUMENT;
}

// The gateway of a document by the type of its own name (the last component of the path), never by a
// type that a directory's name lends it: "files/x.cgi/upload" has none.
MapKind cgi_kind_of_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    // cgi_type_of_path returns a block that is released with free. A null result falls through to
    // MAP_DOCUMENT.
    std::unique_ptr<char, decltype(&free)> type(cgi_type_of_path(slash ? slash + 1 : path), &free);
    return cgi_kind_of_type(type.get());
}

// The 501 text names the method, for example "PUT is supported via virtual document programs
// only."
[[noreturn]] void not_a_program(const char* method, TCB* tcb) {
    std::string message = method;
    message += " is supported via virtual document programs only.";
    send_error(501, message.c_str(), tcb);
}

void run_as_cgi(const char* method, const char* path, const char* query, MapKind kind, TCB* tcb) {
    // The run is counted before it starts, so a run that fails still counts.
    count(CTR_CGI_EXECS);
    run_cgi(method, path, query, kind, tcb);
}

// The error log names the target by its URL, as the client asked for it: the local path would tell
// whoever reads the log less, and tell it about the server's disk.
[[noreturn]] void refuse_access(const char* reason, const char* local_path, TCB* tcb) {
    // url_of turns the local path back into the URL under which it was asked for.
    std::string url = url_of(local_path, tcb);
    log_access_failure(reason, url.c_str(), tcb);
    send_error(403, url.c_str(), tcb);
}

[[noreturn]] void not_found(const char* local_path, TCB* tcb) {
    // The failure is logged under the URL, but send_not_found is given the local path.
    log_access_failure("file does not exist", url_of(local_path, tcb).c_str(), tcb);
    send_not_found(local_path, tcb);
}

} // namespace

// Reads and splits the request line, reads the head, dispatches on the method and flushes the
// output. log_this is set only when every step has returned.
void run_transaction(TCB* tcb) {
    find_client_host(tcb);
    TRACE(TRACE_HTTP, "\n** REQUEST from %s **\n", log_safe(tcb->client_host).c_str());

    // RecvTimeout bounds the whole head, so that a client sending a line now and then cannot hold its
    // connection (and its slot) for ever.
    begin_request_head(tcb, config.recv_timeout_ms);
    // ngets raises a failure if the head has not arrived within RecvTimeout.
    ngets(tcb->work, sizeof tcb->work, tcb);
    if (tcb->work[0] == '\0') send_error(400, "Empty HTTP request.", tcb);
    // A copy of the raw line, cut to the field's size, is kept in request_line. work is split
    // further below.
    std::memcpy(tcb->request_line, tcb->work, sizeof tcb->request_line);

    char method[PART_SIZE], url[PART_SIZE], protocol[PART_SIZE], query[PART_SIZE];
    const char* line = tcb->work;
    take_part(line, method, false, "Request method too long.", tcb);
    take_part(line, url, false, "Request URL too long.", tcb);
    take_part(line, protocol, true, "Request protocol too long.", tcb);
    // A line without a protocol is an HTTP/0.9 simple request. No headers are read for it, and
    // get_request refuses HEAD.
    tcb->simple_request = protocol[0] == '\0';

    // The query is split off at the raw '?', before unescaping, so an escaped "%3F" stays part of
    // the path.
    char* question = std::strchr(url, '?');
    if (question) {
        *question = '\0';
        // Fits, because the URL came through a PART_SIZE buffer.
        std::strcpy(query, question + 1);
    } else {
        query[0] = '\0';
    }
    char* path = tcb->url_path;
    std::strcpy(path, url);
    // Plus signs become spaces before unescaping, so "/a+b%2Bc" becomes "/a b+c".
    plus_to_space(path);
    unescape_url(path);
    to_forward_slashes(path);
    if (strncasecmp(path, "http://", 7) == 0) {
        const char* slash = std::strchr(path + 7, '/');
        if (slash)
            std::memmove(path, slash, std::strlen(slash) + 1);
        else
            std::strcpy(path, "/"); // "http://host" names the host's root
    }
    // "//private" and "/%2fprivate" name what "/private" names, and must meet its access records.
    collapse_slashes(path);
    TRACE(TRACE_HTTP, "%s %s %s?%s\n", log_safe(method).c_str(), log_safe(query).c_str(),
          log_safe(path).c_str(), log_safe(protocol).c_str());

    // Runs on the path after it has been unescaped and collapsed.
    apply_local_prefix(tcb);

    if (!tcb->simple_request) {
        read_request_headers(tcb);
        // Runs after the whole head has been read, so it sees the Authorization value wherever
        // that header came.
        decode_authorization(tcb);
    }
    // From here on, body reads are bounded by each read's own time-out instead of the head's
    // deadline.
    end_request_head(tcb);

    if (std::strcmp(method, "HEAD") == 0) {
        // Only HEAD counts a query as an index query. head_request is set before dispatch so that
        // no body is sent.
        count(CTR_HEAD);
        if (query[0]) count(CTR_INDEX_QUERIES);
        tcb->head_request = 1;
        get_request(method, path, query, tcb);
    } else if (std::strcmp(method, "GET") == 0) {
        count(CTR_GET);
        tcb->head_request = 0;
        get_request(method, path, query, tcb);
    } else {
        // Each method here is counted and goes to other_request. Any other method ends with 400,
        // for example "FOO is not a valid HTTP/1.0 method."
        static const struct {
            const char* name;
            CounterSlot counter;
        } others[] = {{"POST", CTR_POST},
                      {"PUT", CTR_PUT},
                      {"LINK", CTR_LINK},
                      {"UNLINK", CTR_UNLINK},
                      {"DELETE", CTR_DELETE}};
        bool known = false;
        for (const auto& other : others)
            if (std::strcmp(method, other.name) == 0) {
                count(other.counter);
                known = true;
            }
        if (!known) {
            std::string message = method;
            message += " is not a valid HTTP/1.0 method.";
            send_error(400, message.c_str(), tcb);
        }
        tcb->head_request = 0;
        other_request(method, path, query, tcb);
    }
    // Sends whatever output is still in the buffer.
    nflush(tcb);
    tcb->log_this = 1;
}

void read_request_headers(TCB* tcb) {
    // Each field starts empty and content_length starts at -1, which means no length was given.
    tcb->content_type[0] = '\0';
    tcb->content_encoding[0] = '\0';
    tcb->location[0] = '\0';
    tcb->last_modified[0] = '\0';
    tcb->if_modified_since[0] = '\0';
    tcb->referer[0] = '\0';
    tcb->from[0] = '\0';
    tcb->accept[0] = '\0';
    tcb->authorization[0] = '\0';
    tcb->content_length = -1;

    char line[TCB_FIELD_SIZE];
    size_t accept_length = 0;
    for (;;) {
        ngets(line, sizeof line, tcb);
        // The empty line ends the head.
        if (line[0] == '\0') break;
        TRACE(TRACE_HTTP, "%s\n", log_safe(line).c_str());

        // A line is split at its first colon. The name is not trimmed, so "Accept :" matches no
        // known header. A line without a colon gets an empty value.
        char* value = std::strchr(line, ':');
        if (value)
            *value++ = '\0';
        else
            value = line + std::strlen(line);
        const char* name = line;

        if (strcasecmp(name, "Content-type") == 0) {
            copy_first_word(tcb->content_type, sizeof tcb->content_type, value);
        } else if (strcasecmp(name, "Authorization") == 0) {
            copy_value(tcb->authorization, sizeof tcb->authorization, value);
        } else if (strcasecmp(name, "If-Modified-Since") == 0) {
            // The length check includes the leading blank. A value that is too long is refused
            // with 400 instead of being cut.
            if (std::strlen(value) >= sizeof tcb->if_modified_since)
                send_error(400, "If-Modified-Since value too long.", tcb);
            copy_value(tcb->if_modified_since, sizeof tcb->if_modified_since, value);
        } else if (strcasecmp(name, "Content-length") == 0) {
            // Clamped to the range -1 to INT32_MAX. Text without digits gives 0 and "-5" gives -1.
            long length = std::strtol(value, nullptr, 10);
            tcb->content_length = length > INT32_MAX ? INT32_MAX
                                  : length < -1      ? -1
                                                     : static_cast<int32_t>(length);
        } else if (strcasecmp(name, "Referer") == 0) {
            copy_first_word(tcb->referer, sizeof tcb->referer, value);
            // The query is dropped before unescaping, so an escaped '?' in the referer survives.
            char* q = std::strchr(tcb->referer, '?');
            if (q) *q = '\0';
            unescape_url(tcb->referer);
        } else if (strcasecmp(name, "From") == 0) {
            copy_value(tcb->from, sizeof tcb->from, value);
        } else if (strcasecmp(name, "Accept") == 0) {
            // The first value without its leading space, each further one after ", " as it came.
            const char* text = accept_length == 0 ? skip_space(value) : value;
            // accept_length tracks the joined length without rescanning. "text/html" (9 bytes)
            // followed by " image/gif" (10 bytes) makes 9 + 2 + 10 = 21, and the >= test keeps
            // room for the terminator.
            size_t n = std::strlen(text);
            size_t separator = accept_length == 0 ? 0 : 2;
            if (accept_length + separator + n >= sizeof tcb->accept)
                send_error(400, "Accept header too long.", tcb);
            if (separator) std::memcpy(tcb->accept + accept_length, ", ", 2);
            std::memcpy(tcb->accept + accept_length + separator, text, n + 1);
            accept_length += separator + n;
        } else if (tcb->extra_header_count < TCB_MAX_EXTRA_HEADERS) {
            TCB_HEADER& header = tcb->extra_headers[tcb->extra_header_count];
            header.name = strdup_or_fail(name, tcb);
            header.value = strdup_or_fail(skip_space(value), tcb);
            ++tcb->extra_header_count;
        }
    }
}

void get_request(const char* method, char* path, const char* query, TCB* tcb) {
    // HEAD is no HTTP/0.9 method.
    if (tcb->simple_request && tcb->head_request) {
        tcb->head_request = 0; // so that the page has a body
        send_error(400, "Invalid HTTP/0.9 method.", tcb);
    }
    collapse_slashes(path); // also for image map targets and CGI local redirects
    // Special URLs are matched before mapping. "/~stats" must match exactly, and "/~imagemap/" is
    // a prefix whose remainder goes to the handler.
    if (std::strcmp(path, "/~stats") == 0) {
        check_special_access("/~stats", tcb);
        count(CTR_SPECIAL);
        send_statistics(tcb);
        return;
    }
    if (std::strncmp(path, "/~imagemap/", 11) == 0) {
        check_special_access("/~imagemap", tcb);
        count(CTR_IMAGEMAP);
        handle_imagemap(false, path + 11, query, tcb);
        return;
    }
    // map_url may rewrite path. For MAP_REDIRECT, the rewritten path becomes the 302 target.
    MapKind kind = map_url(path, tcb);
    switch (kind) {
    case MAP_REDIRECT:
        send_error(302, path, tcb);
    case MAP_DOCUMENT:
        send_path(path, query, tcb);
        break;
    case MAP_CONSOLE_CGI:
    case MAP_WINDOWS_CGI:
    case MAP_SHELL_CGI:
        run_as_cgi(method, path, query, kind, tcb);
        break;
    }
}

void other_request(const char* method, char* path, const char* query, TCB* tcb) {
    collapse_slashes(path);
    // Image maps and the cycle and zero functions are reached only by POST and only by an exact
    // path, before any mapping.
    bool post = std::strcmp(method, "POST") == 0;
    if (post && std::strncmp(path, "/~imagemap/", 11) == 0) {
        check_special_access("/~imagemap", tcb);
        count(CTR_IMAGEMAP);
        handle_imagemap(true, path + 11, query, tcb);
        return;
    }
    if (post) {
        for (const char* special : {"/~cycle-acc", "/~cycle-err", "/~cycle-both", "/~zero-ctrs"})
            if (std::strcmp(path, special) == 0) {
                special_function(path, tcb);
                return;
            }
    }
    MapKind kind = map_url(path, tcb);
    switch (kind) {
    case MAP_DOCUMENT: {
        // The file that runs must be a program by its own name. The URL's last component may be path
        // info: "/files/upload.txt/x.cgi" must not run a visitor's upload.txt; it gets the answer that
        // "/files/upload.txt" gets.
        std::string script, path_info;
        // find_cgi_script splits the path, within mapped_depth, into a script and its path info.
        // If none is found, a non-gateway type gets 501 and a gateway type gets not found.
        if (!find_cgi_script(path, tcb->mapped_depth, script, path_info)) {
            std::unique_ptr<char, decltype(&free)> type(cgi_type_of_path(path), &free);
            if (cgi_kind_of_type(type.get()) == MAP_DOCUMENT) not_a_program(method, tcb);
            type.reset();
            send_not_found(path, tcb);
        }
        // Whether the script runs is decided by the type of the script's own last component.
        MapKind cgi_kind = cgi_kind_of_name(script.c_str());
        if (cgi_kind == MAP_DOCUMENT) not_a_program(method, tcb);
        count(CTR_CGI_EXECS);
        run_cgi_script(method, script, path_info, query, cgi_kind, tcb);
        break;
    }
    case MAP_CONSOLE_CGI:
    case MAP_WINDOWS_CGI:
    case MAP_SHELL_CGI:
        run_as_cgi(method, path, query, kind, tcb);
        break;
    case MAP_REDIRECT:
        send_error(302, path, tcb);
    }
}

void send_path(char* local_path, const char* query, TCB* tcb) {
    TRACE(TRACE_HTTP, "node=%s: args=%s\n", log_safe(local_path).c_str(), log_safe(query).c_str());
    size_t length = std::strlen(local_path);
    // A trailing slash is dropped for stat, so "dir/" stats "dir". The length > 1 test keeps "/"
    // whole.
    bool trailing_slash = length > 1 && local_path[length - 1] == '/';
    if (trailing_slash) local_path[length - 1] = '\0';

    struct stat st {};
    if (stat(local_path, &st) != 0) {
        // A missing component means not found. Any other stat error, such as no permission, means
        // 403.
        if (errno == ENOENT || errno == ENOTDIR) not_found(local_path, tcb);
        refuse_access("file permissions deny server access", local_path, tcb);
    }
    bool is_directory = S_ISDIR(st.st_mode);
    // A regular file asked for with a trailing slash is treated as not found.
    if (trailing_slash) {
        local_path[length - 1] = '/';
        if (!is_directory) not_found(local_path, tcb);
    }

    // Access is checked only after the target is known to exist, and a denial logs and answers
    // 403.
    check_access(local_path, is_directory, tcb);
    if (!tcb->access_result) refuse_access("client denied by server configuration", local_path, tcb);

    if (is_directory) {
        length = std::strlen(local_path);
        // A directory without a trailing slash is redirected to the same URL with one, so "/docs"
        // becomes "/docs/".
        if (local_path[length - 1] != '/') {
            std::string url = local_path;
            url += '/';
            url = url_of(url.c_str(), tcb);
            redirect_to_full_url(url.c_str(), "Dir tgt w/no ending '/', fix client with redirect to \"%s\"\n",
                                 tcb);
        }
        // The index document is tried only if the joined path, separator included, fits in work.
        // Otherwise the directory is listed.
        if (length + config.index_doc.size() + 1 < sizeof tcb->work) {
            join_path(local_path, config.index_doc.c_str(), tcb->work);
            if (find_index_file(tcb->work)) {
                std::memcpy(tcb->url_path, tcb->work, sizeof tcb->url_path);
                send_document(tcb->url_path, query, tcb);
                return;
            }
        }
        TRACE(TRACE_HTTP, "Send index of %s\n", log_safe(local_path).c_str());
        index_directory(local_path, tcb);
        return;
    }
    // Only regular files are sent. Devices, pipes and the like are refused as an improper file
    // type.
    if (S_ISREG(st.st_mode)) {
        send_document(local_path, query, tcb);
        return;
    }
    refuse_access("improper file type", local_path, tcb);
}

void send_document(char* local_path, const char* query, TCB* tcb) {
    // type_of_path fills tcb->content_type, which type refers to.
    type_of_path(local_path, tcb);
    const char* type = tcb->content_type;

    if (std::strcmp(type, "wwwserver/redirection") == 0) {
        // A redirection document holds its target on its first line, and an empty document is a
        // 500.
        std::unique_ptr<FILE, decltype(&fclose)> file(std::fopen(local_path, "r"), &fclose);
        if (!file) refuse_access("file permissions deny server access", local_path, tcb);
        if (!std::fgets(tcb->work, sizeof tcb->work, file.get())) {
            log_access_failure("empty redirection document", url_of(local_path, tcb).c_str(), tcb);
            std::string message = "Empty redirection document ";
            message += local_path;
            file.reset();
            send_error(500, message.c_str(), tcb);
        }
        file.reset();
        // The line end goes before escaping, so that it is not escaped into the URL.
        size_t n = std::strcspn(tcb->work, "\r\n");
        tcb->work[n] = '\0';
        std::string target = tcb->work;
        if (is_full_url(target.c_str())) {
            // A target of 1024 bytes or more is refused with 500.
            if (target.size() >= 1024) send_error(500, "Redirection target too long.", tcb);
            // Each byte may grow to a three-byte %XX escape, so a 10-byte target gets 31 bytes of
            // room.
            target.resize(target.size() * 3 + 1);
            escape_url(target.data());
            send_error(302, target.c_str(), tcb);
        }
        if (target.size() >= 1024) send_error(500, "Redirection target too long.", tcb);
        // A target that is not a full URL is handed to redirect_to_full_url.
        redirect_to_full_url(target.c_str(), nullptr, tcb);
    }

    MapKind kind = cgi_kind_of_type(type);
    if (kind != MAP_DOCUMENT) {
        // A gateway type runs only when the document's own name carries that same kind. Otherwise
        // the file is sent as data.
        if (cgi_kind_of_name(local_path) == kind) {
            run_as_cgi("GET", local_path, query, kind, tcb);
            return;
        }
        // A name without an extension in a directory such as "x.cgi" is no program: it is sent with
        // the type of its own name.
        const char* slash = std::strrchr(local_path, '/');
        type_of_path(slash ? slash + 1 : local_path, tcb);
    }
    send_file_response(local_path, query, tcb);
}

} // namespace kestrel
