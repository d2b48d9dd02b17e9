// response.cpp -- status lines, response headers, error and redirect pages, document sending and the
// content-type look-up. Everything is written through the connection's output buffer.
#include "response.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "config.h"
#include "counters.h"
#include "events.h"
#include "failure.h"
#include "html.h"
#include "logs.h"
#include "netio.h"
#include "request.h"
#include "serverlog.h"
#include "util.h"

namespace kestrel {

namespace {

// Every write goes through nwrite on the connection's output buffer, so nothing here reaches the
// socket until nflush runs in error_page or send_file_response.
void write_text(std::string_view text, TCB* tcb) {
    nwrite(text.data(), text.size(), tcb);
}

// Request text such as a referer, a Location or a URL path goes through here before it enters a
// page, so that quotes and angle brackets cannot close an attribute or open a tag.
void write_escaped(std::string_view text, TCB* tcb) {
    std::string escaped;
    append_html_escaped(escaped, text);
    write_text(escaped, tcb);
}

// Text from a CGI program for a status line or a header name, control characters written as %xx the
// way write_header writes values.
std::string header_safe(std::string_view value) {
    // Each control byte becomes three characters, so "\r\n" becomes "%0d%0a"; the four-byte buffer
    // holds those three characters and the terminating NUL.
    std::string text;
    text.reserve(value.size());
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            text += c;
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02x", u);
        text += escaped;
    }
    return text;
}

// A header line "name: value\r\n". Control characters in the value are written as %xx, so that no
// value can end the line early or start a header of its own.
void write_header(std::string_view name, std::string_view value, TCB* tcb) {
    write_text(name, tcb);
    write_text(": ", tcb);
    // Runs of printable bytes between control bytes are written whole, not byte by byte. For
    // example, "a\nb" is written as "a", then "%0a", then "b".
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c >= 0x20 && c != 0x7f) continue;
        write_text(value.substr(start, i - start), tcb);
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02x", c);
        write_text(escaped, tcb);
        start = i + 1;
    }
    write_text(value.substr(start), tcb);
    write_text("\r\n", tcb);
}

void write_title(const char* title, TCB* tcb) {
    write_text("<HTML><HEAD><TITLE>", tcb);
    write_text(title, tcb);
    write_text("</TITLE></HEAD>\n<BODY><H1>", tcb);
    write_text(title, tcb);
    write_text("</H1>\n", tcb);
}

// Only a web page is a document to return to: a "javascript:" or "data:" referer would become a link
// that runs what the client chose, on this server's page.
bool is_web_url(const char* url) {
    return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

// The referrer lines of the 404 page (first form) and of the 500 and 501 pages (second form).
void write_referer(bool second_form, TCB* tcb) {
    if (!is_web_url(tcb->referer)) return;
    write_text(second_form ? "Also, please return to the <A HREF=\"" : "Please return to the <A HREF=\"",
               tcb);
    write_escaped(tcb->referer, tcb);
    write_text("\">referring document</A>\n", tcb);
    write_text("and note the hypertext link that led you here.<P>\n", tcb);
}

void write_admin_link(TCB* tcb) {
    // Escaped once and then used both in the mailto href and in the visible text.
    std::string admin = html_escape(config.server_admin);
    write_text("at <A HREF=\"mailto:", tcb);
    write_text(admin, tcb);
    write_text("\"><CODE>", tcb);
    write_text(admin, tcb);
    write_text("</CODE></A>\n", tcb);
}

// One row of PAGES: the status code, the text of its status line and title, and the counter that
// error_page increments for it.
struct Page {
    int status;
    const char* status_text;
    CounterSlot counter; // CTR_SLOTS: none
};

constexpr Page PAGES[] = {
    {204, "204 No Response", CTR_SLOTS},
    {302, "302 Moved Temporarily", CTR_REDIRECTS},
    {304, "304 Not modified", CTR_USE_CACHE},
    {400, "400 Bad Request", CTR_FAILED},
    {401, "401 Unauthorized", CTR_FAILED},
    {403, "403 Forbidden", CTR_FAILED},
    {404, "404 Not Found", CTR_FAILED},
    {500, "500 Server Error", CTR_FAILED},
    {413, "413 Request Entity Too Large", CTR_FAILED},
    {501, "501 Not Implemented", CTR_FAILED},
};

// The body of each page after its title; `html` is the caller's text, already safe for the page.
void write_page_body(int status, const std::string& html, TCB* tcb) {
    // 302 and 401 are not handled here because error_page writes their whole bodies itself; 304
    // ignores `html`, and any status missing from this switch writes only its title.
    switch (status) {
    case 204:
        write_text(html, tcb);
        write_text(", and there is nothing to return.\n", tcb);
        break;
    case 304:
        write_text("The document has not been modified, you can use your local copy.", tcb);
        break;
    case 400:
        write_text("This server could not handle your request.<P>\n", tcb);
        write_text("Reason: ", tcb);
        write_text(html, tcb);
        write_text("<P>\n", tcb);
        break;
    case 403:
        write_text("The requested URL <CODE>", tcb);
        write_text(html, tcb);
        write_text("</CODE> is locked or otherwise inaccessible.<P>\n", tcb);
        break;
    case 404:
        write_text("The requested URL was not found on this server:<P><CODE>", tcb);
        write_text(html, tcb);
        write_text("</CODE><P>\n", tcb);
        write_referer(false, tcb);
        break;
    case 413:
        write_text("This server does not accept a request body this large.<P>\n", tcb);
        write_text("Reason: ", tcb);
        write_text(html, tcb);
        write_text("<P>\n", tcb);
        break;
    case 500:
        write_text("The server encountered an internal error or\n", tcb);
        write_text("misconfiguration and was unable to complete your\n", tcb);
        write_text("request.<P>\n", tcb);
        write_text("Message: <CODE>", tcb);
        write_text(html, tcb);
        write_text("</CODE><P>\n", tcb);
        write_text("Please contact the server administrator\n", tcb);
        write_admin_link(tcb);
        write_text("and inform them of the time the error occured, plus\n", tcb);
        write_text("anything you know of that may have caused the error.<P>\n", tcb);
        write_referer(true, tcb);
        break;
    case 501:
        write_text("We are sorry to be unable to perform the method ", tcb);
        // For 501, `html` is the method name, and the URL path is escaped separately from the TCB.
        write_text(html, tcb);
        write_text(" with this URL <code>", tcb);
        write_escaped(tcb->url_path, tcb);
        write_text("</code>.<P>\n", tcb);
        write_text("Most likely, this was an attempt to execute a CGI program\n", tcb);
        write_text("located in an area not configured to hold executable CGI\n", tcb);
        write_text("programs. Please contact the server administrator\n", tcb);
        write_admin_link(tcb);
        write_text("to correct the problem. Please save this error message.\n", tcb);
        write_referer(true, tcb);
        break;
    }
}

[[noreturn]] void error_page(int status, const char* text, bool text_is_html, TCB* tcb) {
    // A null text is treated as an empty one, so every branch below can use it directly.
    if (!text) text = "";
    const Page* page = nullptr;
    // Each status appears once in PAGES, so at most one row matches; an unknown status leaves page
    // null and writes no header and no body except the closing tags.
    for (const Page& p : PAGES)
        if (p.status == status) page = &p;
    if (page && page->counter != CTR_SLOTS) count(page->counter);
    if (status == 401) count(CTR_AUTH_REQUIRED);
    tcb->status = status;

    // Only server errors are also written to the error log and reported as an event, together with
    // the client host and the request line.
    if (status == 500) {
        log_error(text);
        report_event(EV_SERVER_ERROR_PAGE,
                     {text, tcb->client_host ? tcb->client_host : "", tcb->request_line});
    }

    bool head = tcb->head_request != 0;
    if (status == 302) {
        if (!tcb->simple_request) {
            write_status_line(page->status_text, tcb);
            // For a redirect, `text` is the target: it goes raw into the Location and URI headers,
            // where write_header escapes control bytes, and HTML-escaped into the link.
            write_header("Location", text, tcb);
            std::string uri = "<";
            uri += text;
            uri += '>';
            write_header("URI", uri, tcb);
            write_text("Content-type: text/html\r\n\r\n", tcb);
        }
        // The logged count of a redirect includes its header.
        if (!head) {
            write_title("Document moved", tcb);
            write_text("This document has moved <A HREF=\"", tcb);
            write_escaped(text, tcb);
            write_text("\">here</A>.<P>\n", tcb);
        }
    } else if (status == 401) {
        if (!tcb->simple_request) {
            write_status_line(page->status_text, tcb);
            // For 401, `text` is the challenge value; this header block ends with a blank line and
            // sends no Content-type.
            write_header("WWW-Authenticate", text, tcb);
            write_text("\r\n", tcb);
        }
        // The byte count is reset after the header, so for 401 and the table pages only the body
        // is logged.
        tcb->bytes_sent = 0;
        if (!head) {
            write_title("Authorization Required", tcb);
            write_text("Authentication (", tcb);
            write_escaped(tcb->auth_type ? tcb->auth_type : "", tcb);
            write_text(") failed or was missing.\n", tcb);
        }
    } else if (page) {
        if (!tcb->simple_request) {
            write_status_line(page->status_text, tcb);
            write_text("Content-type: text/html\r\n\r\n", tcb);
        }
        tcb->bytes_sent = 0;
        if (!head) {
            write_title(page->status_text, tcb);
            write_page_body(status, text_is_html ? std::string(text) : html_escape(text), tcb);
        }
    }

    if (!head) write_text("</BODY></HTML>\n", tcb);
    nflush(tcb);
    // A HEAD request logs -1 as its byte count, the same convention send_file_response uses.
    if (head) tcb->bytes_sent = -1;
    tcb->log_this = 1;
    // This does not return: the Failure unwinds the whole transaction, which is why callers may
    // treat a send_error call as the end of a code path.
    raise_failure();
}

// Months by their English abbreviation, 0-11, or -1.
int month_index(const char* name) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Only the first three letters are compared; a shorter name such as "Ma" fails because its NUL
    // differs from the third letter.
    for (int i = 0; i < 12; ++i)
        if (strncasecmp(name, months[i], 3) == 0) return i;
    return -1;
}

// Reads an HTTP date in the server's own form (Thursday, 07-Dec-95 18:45:00 GMT), the RFC 1123 form
// (Thu, 07 Dec 1995 18:45:00 GMT) or the asctime form (Thu Dec  7 18:45:00 1995).
bool parse_http_date(const char* text, time_t& out) {
    while (*text == ' ' || *text == '\t')
        ++text;
    // The first word, which is the weekday, is skipped; `rest` starts at the blank after it, and
    // each scan format begins with a blank to absorb it.
    const char* rest = std::strchr(text, ' ');
    if (!rest) return false;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = "";
    // The formats are tried in order. For "Thu, 07 Dec 1995 18:45:00 GMT", the first scan stops at
    // the missing "-" after 7, and the second reads all six fields; for "Thu Dec  7 18:45:00
    // 1995", the first two fail at once on "Dec", and the third matches.
    if (std::sscanf(rest, " %d-%3[A-Za-z]-%d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6 &&
        std::sscanf(rest, " %d %3[A-Za-z] %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6 &&
        std::sscanf(rest, " %3[A-Za-z] %d %d:%d:%d %d", month, &day, &hour, &minute, &second, &year) != 6)
        return false;
    int mon = month_index(month);
    // A second of 60 is accepted for a leap second; the trailing "GMT" is never read.
    if (mon < 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 60 || year < 0)
        return false;
    // Two-digit years pivot at 70, the way the server's own dates are read back.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the result does not depend on the server's time zone.
    out = timegm(&tm);
    return true;
}

// The extension of `path` by which its content type is chosen: the text after the last ".", cut at
// the last "/" when one follows it. Empty view with found == false when there is no ".".
std::string_view extension_of(std::string_view path, bool& found) {
    size_t dot = path.rfind('.');
    found = dot != std::string_view::npos;
    if (!found) return {};
    size_t slash = path.rfind('/');
    // For "/a.tar.gz" the extension is "gz"; for "/dir.d/file" the dot lies before the last slash,
    // the view is cut to "/dir.d", and the extension is "d".
    std::string_view cut = (slash != std::string_view::npos && slash > dot) ? path.substr(0, slash) : path;
    return cut.substr(dot + 1);
}

// The type map entry for an extension, or nullptr.
const std::string* lookup_type(std::string_view extension) {
    unsigned char first = extension.empty() ? 0 : static_cast<unsigned char>(extension[0]);
    // The type map is bucketed by first letter: "HTML" goes to bucket 7, and an empty extension, a
    // digit or a byte at 0x80 or above goes to bucket 26. The 0x80 test keeps a locale's extra
    // letters out of the 0-25 range.
    size_t bucket = std::isalpha(first) && first < 0x80 ? static_cast<size_t>(std::tolower(first) - 'a') : 26;
    for (const TypeEntry& entry : config.type_map[bucket])
        if (entry.extension.size() == extension.size() &&
            strncasecmp(entry.extension.data(), extension.data(), extension.size()) == 0)
            return &entry.type;
    return nullptr;
}

void copy_field(char* field, size_t size, std::string_view text) {
    // The text is truncated to size - 1 bytes and always NUL-terminated; size must be at least 1.
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

void close_open_file(TCB* tcb) {
    if (tcb->open_file) std::fclose(tcb->open_file);
    // The pointer is cleared, so calling this a second time closes nothing.
    tcb->open_file = nullptr;
}

} // namespace

void write_status_line(const char* status_text, TCB* tcb) {
    int n = std::snprintf(tcb->line, sizeof tcb->line, "HTTP/1.0 %s\r\nDate: %s\r\nServer: %s\r\n",
                          status_text, http_date(time(nullptr)), SERVER_SOFTWARE);
    // snprintf returns the untruncated length, so it is clamped to what actually fits in
    // tcb->line.
    nwrite(tcb->line, std::min<size_t>(static_cast<size_t>(n), sizeof tcb->line - 1), tcb);
}

void write_response_header(bool with_extra_headers, TCB* tcb) {
    // A status line from a CGI program wins; otherwise a Location set without one makes the reply
    // a 302, and everything else is a 200. Each path also records the status used for logging,
    // except the CGI one, which leaves tcb->status as it was.
    if (tcb->status_text[0]) {
        // The text comes from a CGI program: escaped like any header value.
        std::string text = header_safe(
            std::string_view(tcb->status_text, strnlen(tcb->status_text, sizeof tcb->status_text)));
        write_status_line(text.c_str(), tcb);
    } else if (tcb->location[0]) {
        tcb->status = 302;
        write_status_line("302 Found", tcb);
    } else {
        tcb->status = 200;
        write_status_line("200 OK", tcb);
    }
    if (tcb->content_type[0]) write_header("Content-type", tcb->content_type, tcb);
    if (tcb->last_modified[0]) write_header("Last-modified", tcb->last_modified, tcb);
    // A negative content_length means the length is unknown, and the header is omitted.
    if (tcb->content_length >= 0) {
        char length[32];
        std::snprintf(length, sizeof length, "%ld", static_cast<long>(tcb->content_length));
        write_header("Content-length", length, tcb);
    }
    if (tcb->location[0]) write_header("Location", tcb->location, tcb);
    if (tcb->content_encoding[0]) write_header("Content-encoding", tcb->content_encoding, tcb);
    if (with_extra_headers)
        for (int i = 0; i < tcb->extra_header_count && i < TCB_MAX_EXTRA_HEADERS; ++i) {
            const TCB_HEADER& h = tcb->extra_headers[i];
            if (h.name) write_header(header_safe(h.name), h.value ? h.value : "", tcb);
        }
    write_text("\r\n", tcb);
}

void send_error(int status, const char* text, TCB* tcb) {
    error_page(status, text, false, tcb);
}

void send_error_html(int status, const char* html, TCB* tcb) {
    error_page(status, html, true, tcb);
}

void send_file_response(const char* local_path, const char* query, TCB* tcb) {
    tcb->open_file = std::fopen(local_path, "rb");
    if (!tcb->open_file) {
        // The error page shows the URL form of the path, not the local file name; send_error does
        // not return, so the null file below is never used.
        copy_field(tcb->work, sizeof tcb->work, local_path);
        path_to_url(tcb->work, tcb);
        log_access_failure("file permissions deny server access", tcb->work, tcb);
        send_error(403, tcb->work, tcb);
    }
    // Unbuffered: the file is read straight into the output buffer.
    std::setvbuf(tcb->open_file, nullptr, _IONBF, 0);
    TRACE(TRACE_HTTP, "-- REPLY --\n");

    // The size is checked before any header leaves, so that an error page never follows a 200 header.
    struct stat st {};
    // content_length is an int32_t, so only sizes below 2^31 bytes (0x80000000) fit; a failed
    // fstat ends the transaction the same way.
    if (fstat(fileno(tcb->open_file), &st) != 0 || st.st_size >= 0x80000000LL) {
        close_open_file(tcb);
        server_log("Attempt to send file larger than 2GB.\n");
        send_error(500, "Attempt to send file larger than 2GB.", tcb);
    }

    if (!tcb->simple_request) {
        tcb->content_length = static_cast<int32_t>(st.st_size);
        copy_field(tcb->last_modified, sizeof tcb->last_modified, http_date(st.st_mtime));
        // last_modified is filled before the comparison, which needs it; a date that cannot be
        // parsed on either side sends the whole file.
        if (tcb->if_modified_since[0] && not_modified_since(tcb->last_modified, tcb->if_modified_since)) {
            close_open_file(tcb);
            send_error(304, nullptr, tcb);
        }
        write_response_header(false, tcb);
    }

    if (tcb->head_request) {
        // A HEAD reply sends headers only and logs -1 bytes.
        tcb->bytes_sent = -1;
        close_open_file(tcb);
    } else {
        tcb->bytes_sent = 0;
        TRACE(TRACE_HTTP, ">>send file %s args=%s\n", log_safe(local_path).c_str(),
              log_safe(query ? query : "").c_str());
        // Copies the open file into the output buffer; the file is closed before the final flush.
        nwritefp(tcb);
        close_open_file(tcb);
        nflush(tcb);
        TRACE(TRACE_HTTP, ">> done <<\n");
    }
    tcb->status = 200;
}

void type_of_path(const char* path, TCB* tcb) {
    bool found = false;
    std::string_view extension = extension_of(path, found);
    const std::string* type = found ? lookup_type(extension) : nullptr;
    copy_field(tcb->content_type, sizeof tcb->content_type, type ? *type : config.default_type);
}

char* cgi_type_of_path(const char* path) {
    const char* dot = std::strrchr(path, '.');
    // No content type is found when there is no dot or when the last dot follows another dot, as
    // in "a..b"; the caller must free() the returned copy.
    if (!dot || (dot > path && dot[-1] == '.')) return nullptr;
    bool found = false;
    const std::string* type = lookup_type(extension_of(path, found));
    return strdup(type ? type->c_str() : config.default_type.c_str());
}

bool not_modified_since(const char* last_modified, const char* if_modified_since) {
    time_t document = 0, client = 0;
    // A date that cannot be parsed gives false, so the document is sent in full; a document
    // exactly as old as the client's copy counts as not modified.
    if (!parse_http_date(last_modified, document) || !parse_http_date(if_modified_since, client))
        return false;
    return document <= client;
}

} // namespace kestrel
