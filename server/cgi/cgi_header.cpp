// cgi_header.cpp -- reading the CGI header at the start of a program's output into the response fields.
#include "cgi_internal.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "../response.h"
#include "../serverlog.h"

namespace kestrel::cgi {

namespace {

// Caps the header at this many lines, blank separator included; a program that writes more gets a
// 500 page instead of the scan running on through its body.
constexpr int MAX_HEADER_LINES = 100;

// Clears tcb->open_file after closing, so the output file is not closed a second time through the
// TCB.
void close_output(TCB* tcb) {
    if (tcb->open_file) std::fclose(tcb->open_file);
    tcb->open_file = nullptr;
}

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// Only the first blank-delimited word of a value is kept: "text/html extra" gives "text/html".
std::string_view first_word(std::string_view s) {
    s = skip_blanks(s);
    size_t end = s.find_first_of(" \t");
    return end == std::string_view::npos ? s : s.substr(0, end);
}

} // namespace

// Truncates to size - 1 bytes and always NUL-terminates, so size must be at least 1; with size 4,
// "abcdef" becomes "abc".
void copy_field(char* field, size_t size, std::string_view text) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

void parse_cgi_header(std::FILE* f, const CgiRequest& req, TCB* tcb) {
    char line[TCB_FIELD_SIZE];
    for (int n = 0; n < MAX_HEADER_LINES; ++n) {
        // End of file before a blank line: when no line was read at all (n is 0) the output was
        // empty, otherwise the header never ended.
        if (!std::fgets(line, sizeof line, f)) {
            close_output(tcb);
            std::snprintf(tcb->work, sizeof tcb->work,
                          n == 0 ? "Empty output from CGI program %s"
                                 : "CGI output from %s contained no blank line separating header and data",
                          req.script.c_str());
            send_error(500, tcb->work, tcb);
        }
        std::string_view text(line);
        // CR and LF are stripped before the leading blanks are, so a line of only blanks also
        // counts as the separator, and the return leaves f at the first body byte.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        text = skip_blanks(text);
        if (text.empty()) return;

        size_t colon = text.find(':');
        // Lines without a colon are skipped but still count toward MAX_HEADER_LINES.
        if (colon == std::string_view::npos) continue; // not a header line
        std::string name(text.substr(0, colon));
        std::string_view value = text.substr(colon + 1);
        if (strcasecmp(name.c_str(), "Content-type") == 0) {
            copy_field(tcb->content_type, sizeof tcb->content_type, first_word(value));
        } else if (strcasecmp(name.c_str(), "Location") == 0) {
            copy_field(tcb->location, sizeof tcb->location, first_word(value));
        } else if (strcasecmp(name.c_str(), "URI") == 0) {
            std::string_view v = skip_blanks(value);
            if (v.starts_with('<')) v.remove_prefix(1);
            if (v.ends_with('>')) v.remove_suffix(1);
            copy_field(tcb->location, sizeof tcb->location, v);
        } else if (strcasecmp(name.c_str(), "Status") == 0) {
            std::string_view v = skip_blanks(value);
            // atoi reads the leading number, so "404 Not Found" sets status 404, while status_text
            // keeps the whole text.
            tcb->status = std::atoi(std::string(v).c_str());
            copy_field(tcb->status_text, sizeof tcb->status_text, v);
        } else if (tcb->extra_header_count < TCB_MAX_EXTRA_HEADERS) {
            std::string v;
            for (char c : value)
                if (c != '\r' && c != '\n') v += c;
            TCB_HEADER& h = tcb->extra_headers[tcb->extra_header_count];
            h.name = strdup(name.c_str());
            h.value = strdup(v.c_str());
            // Both copies are freed and the slot is cleared before the count is raised, so no slot
            // is left half filled.
            if (!h.name || !h.value) {
                std::free(h.name);
                std::free(h.value);
                h = TCB_HEADER{nullptr, nullptr};
                server_log("Out of heap memory (malloc()).\n");
                send_error(500, "Out of heap memory", tcb);
            }
            ++tcb->extra_header_count;
        }
    }
    close_output(tcb);
    send_error(500, "Script header contained too many lines. Script bug likely", tcb);
}

} // namespace kestrel::cgi
