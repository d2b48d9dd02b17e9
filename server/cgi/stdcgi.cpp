// stdcgi.cpp -- console and shell CGI: the CGI variables, the environment block, the accept-types
// file, the console batch file, the shell check and the shell program's standard handles.
#include "cgi_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "../response.h"
#include "../serverlog.h"

extern char** environ;

namespace kestrel::cgi {

namespace {

bool is_env_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Request headers that keep their own names when NCSAExtraHeaders is 0, written as variables: the ones
// that programs of that style read by these names. Every other header gets the "HTTP_" form. (Referer,
// From, Accept, If-Modified-Since, Content-type, Content-length and Authorization are read by the
// server itself and never become header variables.)
constexpr std::string_view OWN_NAME_HEADERS[] = {
    "USER_AGENT",      "COOKIE",    "PRAGMA",   "ACCEPT_LANGUAGE", "ACCEPT_CHARSET",
    "ACCEPT_ENCODING", "UA_PIXELS", "UA_COLOR", "UA_OS",           "UA_CPU",
};

// Names that the server sets, or that a server of this kind could set for a request, so that a program
// may trust them: no header ever sets one. The proxy names are here because programs and libraries
// take HTTP_PROXY and HTTPS_PROXY for their proxy setting.
constexpr std::string_view SERVER_NAMES[] = {
    "SERVER_SOFTWARE", "SERVER_NAME",  "SERVER_ADMIN",    "GATEWAY_INTERFACE",
    "SERVER_PORT",     "GMT_OFFSET",   "DEBUG_MODE",      "SERVER_PROTOCOL",
    "REQUEST_METHOD",  "HTTP_ACCEPT",  "PATH_INFO",       "PATH_TRANSLATED",
    "SCRIPT_NAME",     "OUTPUT_FILE",  "QUERY_STRING",    "REMOTE_ADDR",
    "REMOTE_HOST",     "HTTP_REFERER", "HTTP_FROM",       "AUTH_USER",
    "AUTH_PASSWORD",   "AUTH_TYPE",    "AUTH_NAME",       "CONTENT_TYPE",
    "CONTENT_LENGTH",  "CONTENT_FILE", "REMOTE_USER",     "REMOTE_IDENT",
    "REMOTE_PORT",     "SERVER_ADDR",  "REQUEST_URI",     "SCRIPT_FILENAME",
    "DOCUMENT_ROOT",   "HTTPS",        "REDIRECT_STATUS", "HTTP_PROXY",
    "HTTPS_PROXY",
};

// Names that the dynamic loader, the shells or common interpreters act on. None can come from a header
// now (only the names above go without "HTTP_"); the list stays as a second guard.
bool is_reserved_name(std::string_view name) {
    static constexpr std::string_view reserved[] = {
        "BASH_ENV",    "BASHOPTS", "CDPATH",      "ENV",        "GCONV_PATH", "GLOBIGNORE",    "HOME",
        "HOSTALIASES", "IFS",      "LOCALDOMAIN", "LOCPATH",    "NLSPATH",    "NODE_OPTIONS",  "PATH",
        "PERL5LIB",    "PERL5OPT", "PS4",         "PYTHONHOME", "PYTHONPATH", "PYTHONSTARTUP", "RES_OPTIONS",
        "RUBYOPT",     "SHELL",    "SHELLOPTS",   "TMPDIR",     "TZ",
    };
    if (name.starts_with("LD_") || name.starts_with("BASH_FUNC_")) return true;
    for (auto r : reserved)
        if (name == r) return true;
    for (auto r : SERVER_NAMES)
        if (same_name(name, r)) return true;
    return false;
}

std::string_view env_name_of(const char* entry) {
    const char* eq = std::strchr(entry, '=');
    return eq ? std::string_view(entry, eq - entry) : std::string_view(entry);
}

} // namespace

std::string cgi_header_variable_name(std::string_view header, bool ncsa_prefix) {
    std::string name;
    for (char c : header) {
        if (c == ' ' || c == '-')
            name += '_';
        else if (c >= 'a' && c <= 'z')
            name += static_cast<char>(c - 'a' + 'A');
        else
            name += c;
    }
    if (!ncsa_prefix)
        for (auto own : OWN_NAME_HEADERS)
            if (name == own) return name;
    return "HTTP_" + name;
}

Variables cgi_variables(const CgiRequest& req, TCB* tcb) {
    Variables v;
    auto add = [&v](const char* name, std::string value) { v.emplace_back(name, std::move(value)); };
    add("SERVER_SOFTWARE", SERVER_SOFTWARE);
    add("SERVER_NAME", tcb->server_name ? tcb->server_name : config.server_name);
    add("SERVER_ADMIN", config.server_admin);
    add("GATEWAY_INTERFACE", "CGI/1.2 (DOS)");
    add("SERVER_PORT", std::to_string(config.port));
    add("GMT_OFFSET", req.gmt_offset);
    add("DEBUG_MODE", req.debug ? "YES" : "NO");
    add("SERVER_PROTOCOL", tcb->simple_request ? "HTTP/0.9" : "HTTP/1.0");
    add("REQUEST_METHOD", req.method);
    add("HTTP_ACCEPT", to_child_path(req.file(tcb, CGI_ACCEPT), req.style));
    if (!req.path_info.empty()) {
        add("PATH_INFO", req.path_info);
        add("PATH_TRANSLATED", to_child_path(req.path_translated, req.style));
    }
    add("SCRIPT_NAME", req.script_url);
    add("OUTPUT_FILE", to_child_path(req.file(tcb, CGI_OUTPUT), req.style));
    if (!req.query.empty()) add("QUERY_STRING", req.query);
    add("REMOTE_ADDR", tcb->client_address ? tcb->client_address : "");
    if (tcb->client_name && *tcb->client_name) add("REMOTE_HOST", tcb->client_name);
    if (tcb->referer[0]) add("HTTP_REFERER", tcb->referer);
    if (tcb->from[0]) add("HTTP_FROM", tcb->from);
    if (tcb->user_name[0]) add("AUTH_USER", tcb->user_name);
    if (req.password_passing && tcb->password[0]) add("AUTH_PASSWORD", tcb->password);
    if (tcb->auth_type && *tcb->auth_type) add("AUTH_TYPE", tcb->auth_type);
    if (tcb->realm && *tcb->realm) add("AUTH_NAME", tcb->realm);
    if (req.has_content) {
        add("CONTENT_TYPE", req.content_type);
        add("CONTENT_LENGTH", std::to_string(req.content_length));
        add("CONTENT_FILE", to_child_path(req.file(tcb, CGI_CONTENT), req.style));
    }

    // Extra request headers. A header never sets a name that the server sets or could set, nor one of
    // the server's own environment, nor a name the loader or a shell acts on; a name that is not a plain
    // variable name is left out. Repeated headers are joined with ", ".
    size_t cgi_count = v.size();
    bool prefix = config.ncsa_extra_headers != 0;
    for (int i = 0; i < tcb->extra_header_count && i < TCB_MAX_EXTRA_HEADERS; ++i) {
        const TCB_HEADER& h = tcb->extra_headers[i];
        if (!h.name || !h.name[0]) continue;
        std::string name = cgi_header_variable_name(h.name, prefix);
        if (!is_env_name(name) || is_reserved_name(name) || std::getenv(name.c_str())) continue;
        const char* value = h.value ? h.value : "";
        bool taken = false;
        for (size_t k = 0; k < v.size(); ++k) {
            if (v[k].first != name) continue;
            taken = true;
            if (k >= cgi_count) v[k].second += std::string(", ") + value;
        }
        if (!taken) v.emplace_back(std::move(name), value);
    }

    // The list is reused for the response's headers.
    for (int i = 0; i < tcb->extra_header_count && i < TCB_MAX_EXTRA_HEADERS; ++i) {
        std::free(tcb->extra_headers[i].name);
        std::free(tcb->extra_headers[i].value);
        tcb->extra_headers[i] = TCB_HEADER{nullptr, nullptr};
    }
    tcb->extra_header_count = 0;
    return v;
}

void add_env_variable(std::string_view name, std::string_view value, std::vector<char>& block, TCB* tcb) {
    size_t length = name.size() + 1 + value.size() + 1;
    if (length >= ENV_STRING_LIMIT) {
        server_log("Environment variable work buffer was too small.\n");
        send_error(500, "Environment variable work buffer was too small.", tcb);
    }
    // One byte stays free for the NUL that ends the block.
    if (block.size() + length > ENV_BLOCK_SIZE - 1) {
        server_log("The console CGI environment block is too small.\n");
        send_error(500, "The console CGI environment block is too small.", tcb);
    }
    block.insert(block.end(), name.begin(), name.end());
    block.push_back('=');
    block.insert(block.end(), value.begin(), value.end());
    block.push_back('\0');
}

std::vector<char> build_cgi_environment(const CgiRequest& req, TCB* tcb) {
    Variables vars = cgi_variables(req, tcb);
    std::vector<char> block;
    block.reserve(ENV_BLOCK_SIZE);
    for (char** e = environ; e && *e; ++e) {
        // A server variable of a CGI variable's name would shadow it for programs that take the first.
        std::string_view name = env_name_of(*e);
        bool shadowed = false;
        for (const auto& [n, value] : vars)
            if (n == name) shadowed = true;
        if (shadowed) continue;
        size_t length = std::strlen(*e) + 1;
        if (block.size() + length > ENV_BLOCK_SIZE - 1) {
            server_log("Shell CGI env block too small.\n");
            send_error(500, "The shell CGI environment block is too small. Contact the developer.", tcb);
        }
        block.insert(block.end(), *e, *e + length);
    }
    for (const auto& [name, value] : vars)
        add_env_variable(name, value, block, tcb);
    block.push_back('\0');
    return block;
}

std::vector<std::string> accept_items(std::string_view accept) {
    std::vector<std::string> items;
    size_t i = 0;
    for (;;) {
        while (i < accept.size() && accept[i] == ' ')
            ++i;
        size_t comma = accept.find(',', i);
        std::string item(
            accept.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
        for (char& c : item)
            if (c == '\r' || c == '\n') c = ' ';
        items.push_back(std::move(item));
        if (comma == std::string_view::npos) break;
        i = comma + 1;
    }
    return items;
}

// Creates a temporary file afresh for writing, readable by the server's own user only: a file or link
// of the same name left in a shared temporary directory is replaced, never followed.
std::FILE* create_temp_file(const char* path, const char* mode) {
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

void write_accept_file(TCB* tcb) {
    const char* path = tcb->cgi_files[CGI_ACCEPT];
    std::FILE* f = create_temp_file(path, "w");
    if (!f) {
        server_log("Failed to create %s\n", path);
        send_error(500, "Failed to create CGI accept-types file", tcb);
    }
    for (const auto& item : accept_items(tcb->accept))
        std::fprintf(f, "%s\n", item.c_str());
    std::fclose(f);
}

void write_batch_file(const CgiRequest& req, TCB* tcb, std::vector<char>* env_out) {
    const char* path = tcb->cgi_files[CGI_BATCH];
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(create_temp_file(path, "w"), std::fclose);
    if (!f) {
        server_log("Failed to create %s\n", path);
        send_error(500, "Failed to create DOS CGI startup file", tcb);
    }
    if (!config.old_dos_shell && env_out) *env_out = build_cgi_environment(req, tcb);

    std::fprintf(f.get(), "%s\n", config.cons_quiet_cmd.c_str());
    if (config.old_dos_shell) {
        // The batch file is a shell script here: each variable is set by an exported assignment with
        // its value quoted, so no value is interpreted and none can start a line of its own.
        for (auto& [name, value] : cgi_variables(req, tcb)) {
            if (name == "QUERY_STRING")
                for (char& c : value)
                    if (c == '=') c = '~';
            for (char& c : value)
                if (c == '\r' || c == '\n') c = ' ';
            std::string quoted = shell_quote(value);
            std::fprintf(f.get(), "export %s=%s\n", name.c_str(), quoted.empty() ? "''" : quoted.c_str());
        }
    }
    TemplateValues v;
    v.a = make_cgi_args(req.query, req.style);
    v.i = to_child_path(req.file(tcb, CGI_CONTENT), req.style);
    v.o = to_child_path(req.file(tcb, CGI_OUTPUT), req.style);
    v.p = to_child_path(req.script, req.style);
    std::string line = expand_template(config.cons_exec_template, v, true);
    std::fprintf(f.get(), "%s\n", line.c_str());
}

int shell_path_style(const std::string& shell) {
    struct stat st;
    if (shell.empty() || stat(shell.c_str(), &st) != 0 || access(shell.c_str(), X_OK) != 0) {
        server_log("Shell %s does not exist or is not executable.\n", shell.c_str());
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        server_log("Shell %s is not Win32 or POSIX. Cannot use shell CGI.\n", shell.c_str());
        return -2;
    }
    return STYLE_POSIX;
}

ShellHandles open_shell_handles(const CgiRequest& req, TCB* tcb) {
    ShellHandles h;
    const char* in_path = tcb->cgi_files[CGI_CONTENT];
    for (int attempt = 0;; ++attempt) {
        h.in = open(in_path, O_RDONLY | O_CLOEXEC);
        if (h.in >= 0) break;
        if (!lock_like_error(errno) || attempt >= LOCK_RETRIES) {
            server_log("Failed to open %s\n", in_path);
            send_error(500, "Failed to open shell CGI input file for child", tcb);
        }
        if (req.debug)
            server_log("[%lx]Shell CGI infile still locked(%d)\n", (unsigned long)tcb->thread_id,
                       attempt + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(LOCK_RETRY_MS));
    }
    if (base_name(req.script).starts_with("!")) {
        if (req.debug) server_log("Passing socket as script's stdout\n");
        h.out = fcntl(tcb->socket, F_DUPFD_CLOEXEC, 3);
    } else {
        h.out = open(tcb->cgi_files[CGI_OUTPUT], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (h.out < 0) {
        close(h.in);
        server_log("Failed to create %s\n", tcb->cgi_files[CGI_OUTPUT]);
        send_error(500, "Failed to create shell CGI output file for child", tcb);
    }
    return h;
}

} // namespace kestrel::cgi
