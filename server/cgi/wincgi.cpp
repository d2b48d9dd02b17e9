// wincgi.cpp -- the Windows CGI profile file: request keys, the decoded form and the Accept and Extra
// Headers sections.
#include "cgi_internal.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <profile.h>
#include <strings.h>
#include <thread>

#include "../response.h"
#include "../serverlog.h"

namespace kestrel::cgi {

namespace {

// When a name reaches this many bytes, only its first 59 are kept and the rest of the name, up to
// "=", is read and thrown away.
constexpr size_t FORM_KEY_LIMIT = 60;     // bytes read for a name before it is cut
constexpr size_t FORM_VALUE_CHUNK = 2048; // the value buffer grows by this much
// The limit is counted on the encoded bytes. A 70000-byte value is copied for its first 65535
// bytes; after that it is marked huge and the copy is dropped.
constexpr size_t FORM_HUGE = 65536;       // encoded values this long are left in the content file
constexpr size_t FORM_LITERAL_MAX = 254;
// External files are numbered with three digits; past that many, a value that would need one is left in
// the content file like a huge one, so that a body of many small fields cannot flood the temporary
// directory (or wrap the 16-bit count that deletes them).
constexpr int MAX_EXTERNAL_FILES = 1000;

// True only for a decoded value of at most 254 bytes, each a printable ASCII character from 0x20
// to 0x7E. The empty value counts as literal, so "a=" goes to Form Literal; "x%0Ay" decodes to a
// newline and does not.
bool literal_value(std::string_view value) {
    if (value.size() > FORM_LITERAL_MAX) return false;
    for (unsigned char c : value)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

} // namespace

// The whole type is compared without regard to case, so a type that carries parameters, such as ";
// charset=utf-8", is not taken as a form.
bool is_form_content_type(std::string_view type) {
    auto same = [type](std::string_view t) {
        return type.size() == t.size() && strncasecmp(type.data(), t.data(), t.size()) == 0;
    };
    return same("application/x-www-form-urlencoded") || same("application/www-form-urlencoded");
}

// Reads one name=value pair from the current position of in. The caller's previous and repeats
// carry across calls so that repeated names can be told apart. If the input ends before any "=",
// the field is returned unset, which the caller takes as the end.
FormField decode_form_field(std::FILE* in, const CgiRequest& req, std::string& previous, int& repeats,
                            TCB* tcb) {
    FormField field;
    // The name, up to "=".
    std::string raw;
    int c;
    for (;;) {
        c = std::fgetc(in);
        // A trailing name with no "=" after it is dropped.
        if (c == EOF) return field; // the input is used up
        if (c == '=') break;
        raw += static_cast<char>(c);
        if (raw.size() == FORM_KEY_LIMIT) {
            server_log("exec: form key exceeded max length of %d.\n", 64);
            raw.resize(FORM_KEY_LIMIT - 1);
            while ((c = std::fgetc(in)) != EOF && c != '=') {
            }
            if (c == EOF) return field;
            break;
        }
    }
    std::string name = form_decode(raw);
    // Only back-to-back repeats are counted, because previous stores the bare name before the
    // suffix. "a=1&a=2&a=3" gives a, a_1, a_2, while "a=1&b=2&a=3" gives a, b, a.
    if (!previous.empty() && name == previous) {
        ++repeats;
        previous = name;
        name += "_" + std::to_string(repeats);
    } else {
        previous = name;
        repeats = 0;
    }
    field.key = name;

    // The value, up to "&" or the end.
    long offset = std::ftell(in);
    std::string encoded;
    encoded.reserve(FORM_VALUE_CHUNK);
    size_t length = 0;
    bool huge = false;
    while ((c = std::fgetc(in)) != EOF && c != '&') {
        ++length;
        if (length >= FORM_HUGE) huge = true;
        if (huge) continue; // skipped: a huge value stays in the content file
        // The reserved space grows in FORM_VALUE_CHUNK steps rather than through the string's own
        // growth.
        if (encoded.size() == encoded.capacity()) encoded.reserve(encoded.capacity() + FORM_VALUE_CHUNK);
        encoded += static_cast<char>(c);
    }
    std::string value = huge ? std::string() : form_decode(encoded);
    bool literal = !huge && literal_value(value);
    // Once 1000 external files exist, a value that would need another one is recorded like a huge
    // value. Its offset and length are still exact, because length counts every encoded byte up to
    // "&".
    if (huge || (!literal && tcb->cgi_file_sequence >= MAX_EXTERNAL_FILES)) {
        field.section = FormSection::Huge;
        field.value = std::to_string(offset) + " " + std::to_string(length);
        return field;
    }
    if (literal) {
        field.section = FormSection::Literal;
        field.value = std::move(value);
        return field;
    }

    // The file name is the request's temporary base, a dot and a three-digit count; for example,
    // sequence 7 gives ".007".
    char path[TCB_FIELD_SIZE + 16];
    std::snprintf(path, sizeof path, "%s.%03d", req.temp_base.c_str(),
                  static_cast<int>(tcb->cgi_file_sequence));
    std::FILE* out = create_temp_file(path, "wb");
    if (!out) {
        server_log("WinCGI: failed to create %s\n", path);
        send_error(500, "Failed to create WinCGI external form data file", tcb);
    }
    ++tcb->cgi_file_sequence;
    // The written bytes are the decoded value, so the size written next to the path is the decoded
    // length, not the encoded one.
    bool written = std::fwrite(value.data(), 1, value.size(), out) == value.size();
    if (std::fclose(out) != 0 || !written) {
        server_log("WinCGI: failed to create %s\n", path);
        send_error(500, "Failed to create WinCGI external form data file", tcb);
    }
    field.section = FormSection::External;
    field.value = to_child_path(path, STYLE_WINCGI) + " " + std::to_string(value.size());
    return field;
}

// Collects every section in one in-memory profile and writes the file only at the end. The order
// is the CGI and System keys, the decoded form, Accept, then Extra Headers. That last step also
// frees the request's extra headers and sets their count to zero.
void write_cgi_profile(const CgiRequest& req, TCB* tcb) {
    portico::profile::Profile p;
    auto cgi = [&p](const char* key, const std::string& value) { p.set("CGI", key, value); };
    auto sys = [&p](const char* key, const std::string& value) { p.set("System", key, value); };
    const int style = STYLE_WINCGI;

    cgi("Request Protocol", tcb->simple_request ? "HTTP/0.9" : "HTTP/1.0");
    cgi("Request Method", req.method);
    cgi("Executable Path", req.script_url);
    if (!req.path_info.empty()) {
        cgi("Logical Path", req.path_info);
        cgi("Physical Path", to_child_path(req.path_translated, style));
    }
    if (!req.query.empty()) cgi("Query String", req.query);
    cgi("Server Software", SERVER_SOFTWARE);
    cgi("Server Name", tcb->server_name ? tcb->server_name : config.server_name);
    cgi("Server Port", std::to_string(config.port));
    cgi("Server Admin", config.server_admin);
    cgi("CGI Version", "CGI/1.2 (Win)");
    if (tcb->client_name && *tcb->client_name) cgi("Remote Host", tcb->client_name);
    cgi("Remote Address", tcb->client_address ? tcb->client_address : "");
    if (tcb->referer[0]) cgi("Referer", tcb->referer);
    if (tcb->from[0]) cgi("From", tcb->from);
    if (tcb->user_name[0]) cgi("Authenticated Username", tcb->user_name);
    if (req.password_passing && tcb->password[0]) cgi("Authenticated Password", tcb->password);
    if (tcb->auth_type && *tcb->auth_type) cgi("Authentication Method", tcb->auth_type);
    if (tcb->realm && *tcb->realm) cgi("Authentication Realm", tcb->realm);
    sys("GMT Offset", req.gmt_offset);
    sys("Debug Mode", req.debug ? "Yes" : "No");
    sys("Output File", to_child_path(req.file(tcb, CGI_OUTPUT), style));
    if (req.has_content) {
        cgi("Content Type", req.content_type);
        cgi("Content Length", std::to_string(req.content_length));
        sys("Content File", to_child_path(req.file(tcb, CGI_CONTENT), style));
    }

    // Only form bodies are decoded into sections; any other body reaches the program only through
    // Content File.
    if (req.has_content && is_form_content_type(req.content_type)) {
        const char* in_path = req.file(tcb, CGI_CONTENT);
        std::FILE* in = nullptr;
        // The open is tried again after a lock-like error, with LOCK_RETRY_MS between tries, until
        // LOCK_RETRIES attempts have failed; any other error fails at once.
        for (int attempt = 0;; ++attempt) {
            in = std::fopen(in_path, "rb");
            if (in) break;
            if (!lock_like_error(errno) || attempt >= LOCK_RETRIES) {
                server_log("exec: Failed to open %s\n", in_path);
                send_error(500, "Failed to open HTTP content file", tcb);
            }
            if (req.debug)
                server_log("[%lx]Windows CGI infile still locked(%d)\n", (unsigned long)tcb->thread_id,
                           attempt + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(LOCK_RETRY_MS));
        }
        // The content file is closed on every path out of this block, including the end of the
        // form loop.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(in, std::fclose);
        std::string previous;
        int repeats = 0;
        for (;;) {
            FormField f = decode_form_field(in, req, previous, repeats, tcb);
            if (f.section == FormSection::End) break;
            const char* section = f.section == FormSection::Literal    ? "Form Literal"
                                  : f.section == FormSection::External ? "Form External"
                                                                       : "Form Huge";
            p.set(section, f.key, f.value);
        }
    }

    // Accept: "type;params" or "type params" gives the key type with the value params; a bare type
    // gives "Yes".
    for (const auto& item : accept_items(tcb->accept)) {
        // The item is cut at the first ";", or at the first blank if there is none. "text/html;
        // level=1" gives the key text/html with the value "level=1", since the blanks after the
        // cut are skipped.
        size_t cut = item.find(';');
        if (cut == std::string::npos) cut = item.find(' ');
        if (cut == std::string::npos) {
            p.set("Accept", item, "Yes");
            continue;
        }
        size_t v = item.find_first_not_of(' ', cut + 1);
        p.set("Accept", item.substr(0, cut), v == std::string::npos ? "" : item.substr(v));
    }

    // Extra Headers; the list is then reused for the response's headers.
    for (int i = 0; i < tcb->extra_header_count && i < TCB_MAX_EXTRA_HEADERS; ++i) {
        // Header names go into the profile unchanged, not turned into variable names. An entry
        // with no name is freed without being written.
        TCB_HEADER& h = tcb->extra_headers[i];
        if (h.name) p.set("Extra Headers", h.name, h.value ? h.value : "");
        std::free(h.name);
        std::free(h.value);
        h = TCB_HEADER{nullptr, nullptr};
    }
    tcb->extra_header_count = 0;

    // The profile file is created fresh. A short write or a failed close both count as failure and
    // lead to a 500 response.
    const char* path = req.file(tcb, CGI_PROFILE);
    std::FILE* f = create_temp_file(path, "w");
    std::string text = p.text();
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
        server_log("Failed to create %s\n", path);
        send_error(500, "Failed to create Windows CGI profile file", tcb);
    }
}

} // namespace kestrel::cgi
