// cgi.cpp -- running a CGI program: the script and its path info, the access check, the temporary
// files, the gateway's inputs, the command line, the run itself and the response from its output.
#include "cgi.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "../access/access.h"
#include "../counters.h"
#include "../logs.h"
#include "../netio.h"
#include "../request.h"
#include "../response.h"
#include "../serverlog.h"
#include "../urlmap.h"
#include "cgi_internal.h"

namespace kestrel {

namespace cgi {

namespace {

constexpr const char* EXTENSIONS[TCB_CGI_FILES] = {".inp", ".acc", ".out", ".bat", ".ini"};

// Deletes the request's temporary files however run_cgi ends (a client that goes away while the
// output is sent included), except in CGI debug mode, which keeps them for inspection. It keeps its own
// copy of the names: a local redirect to another program reuses the TCB's.
struct TempFileGuard {
    const CgiRequest& req;
    TCB* tcb;
    int external_files = -1; // -1: still counted in the TCB
    ~TempFileGuard() {
        if (req.debug || req.temp_base.empty()) return;
        delete_cgi_files(req.temp_base, external_files >= 0 ? external_files : tcb->cgi_file_sequence);
    }
};

struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) close(fd);
    }
};

std::string gmt_offset_text() {
    // Seconds east of GMT in standard time; the configuration load has put the registry's bias in TZ.
    tzset();
    return std::to_string(-static_cast<long>(timezone));
}

} // namespace

} // namespace cgi

using namespace cgi;

void run_cgi(const char* method, const char* physical_path, const char* query, MapKind kind, TCB* tcb) {
    // The program is the first existing regular file along the path; the rest is path info.
    std::string script, path_info;
    if (!split_path_info(physical_path, tcb->mapped_depth, script, path_info))
        send_not_found(physical_path, tcb);
    run_cgi_script(method, script, path_info, query, kind, tcb);
}

bool find_cgi_script(std::string_view physical_path, int depth, std::string& script, std::string& path_info) {
    return split_path_info(physical_path, depth, script, path_info);
}

void run_cgi_script(const char* method, const std::string& script, const std::string& path_info,
                    const char* query, MapKind kind, TCB* tcb) {
    CgiRequest req;
    req.method = method;
    req.query = query ? query : "";
    req.kind = kind;
    req.debug = tracing(TRACE_CGI);
    req.gmt_offset = gmt_offset_text();
    req.script = script;
    req.path_info = path_info;
    req.script_url = url_of(req.script.c_str(), tcb);
    req.password_passing = base_name(req.script).starts_with("$");

    check_access(req.script.c_str(), false, tcb);
    if (!tcb->access_result) {
        log_access_failure("denied by access control", req.script_url.c_str(), tcb);
        send_error(403, req.script_url.c_str(), tcb);
    }
    if (!req.path_info.empty()) {
        std::vector<char> buffer(TCB_NETBUF_SIZE);
        std::snprintf(buffer.data(), buffer.size(), "%s", req.path_info.c_str());
        map_url(buffer.data(), tcb);
        req.path_translated = buffer.data();
    }

    // A body larger than the server takes is refused before any of it is read or a file is made.
    bool has_content = req.method == "POST" || req.method == "PUT";
    if (has_content && config.max_request_body != 0 && tcb->content_length > 0 &&
        static_cast<uint32_t>(tcb->content_length) > config.max_request_body) {
        log_access_failure("request body too large", req.script_url.c_str(), tcb);
        std::snprintf(tcb->work, sizeof tcb->work,
                      "The request body of %ld bytes is larger than the %lu bytes this server accepts.",
                      static_cast<long>(tcb->content_length),
                      static_cast<unsigned long>(config.max_request_body));
        send_error(413, tcb->work, tcb);
    }

    // Temporary files, all named from one base.
    char name[16];
    next_temp_name(name);
    req.temp_base = config.temp_dir + "/" + name;
    for (int i = 0; i < TCB_CGI_FILES; ++i)
        std::snprintf(tcb->cgi_files[i], TCB_FIELD_SIZE, "%s%s", req.temp_base.c_str(), EXTENSIONS[i]);
    tcb->cgi_file_sequence = 0;
    TempFileGuard files{req, tcb};

    // The content file: the request body, or empty.
    {
        const char* content = tcb->cgi_files[CGI_CONTENT];
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(create_temp_file(content, "wb"), std::fclose);
        if (!f) {
            server_log("Failed to create %s\n", content);
            send_error(500, "Failed to create CGI content file.", tcb);
        }
        if (has_content) {
            req.has_content = true;
            req.content_length = tcb->content_length > 0 ? tcb->content_length : 0;
            req.content_type = tcb->content_type;
            if (req.content_length > 0) nreadf(f.get(), static_cast<size_t>(req.content_length), tcb);
        }
        if (std::fflush(f.get()) != 0) {
            server_log("nreadf(): cannot write to content file\n");
            send_error(500, "nreadf(): cannot write to content file", tcb);
        }
    }

    int assoc_error = 0;
    std::string associated = find_executable(req.script, &assoc_error);
    if (associated.empty())
        server_log("Bad file association for %s (%d).\n", log_safe(req.script).c_str(), assoc_error);

    TemplateValues v;
    std::string tmpl;
    switch (kind) {
    case MAP_CONSOLE_CGI:
        tmpl = config.cons_init_template;
        v.s = config.cons_exec_name;
        req.style = STYLE_DOS;
        break;
    case MAP_WINDOWS_CGI:
        tmpl = config.win_exec_template;
        v.s = associated;
        req.style = STYLE_WINCGI;
        break;
    case MAP_SHELL_CGI: {
        tmpl = config.shell_exec_template;
        v.s = config.shell_exec_name.starts_with("*") ? associated : config.shell_exec_name;
        int style = shell_path_style(v.s);
        if (style < 0) {
            std::snprintf(tcb->work, sizeof tcb->work,
                          style == -1 ? "Shell %s does not exist or is not executable."
                                      : "Shell %s is not Win32 or POSIX. Cannot use shell CGI.",
                          v.s.c_str());
            send_error(500, tcb->work, tcb);
        }
        req.style = style;
        break;
    }
    default:
        server_log("Illegal script type. This is bad.\n");
        send_error(500, "Illegal script type. This is bad.", tcb);
    }

    // The gateway's inputs.
    std::vector<char> env;
    bool with_env = false;
    FdGuard in, out;
    if (kind == MAP_WINDOWS_CGI) {
        write_cgi_profile(req, tcb);
    } else if (kind == MAP_CONSOLE_CGI) {
        write_accept_file(tcb);
        write_batch_file(req, tcb, &env);
        with_env = !config.old_dos_shell;
    } else {
        write_accept_file(tcb);
        env = build_cgi_environment(req, tcb);
        with_env = true;
        ShellHandles h = open_shell_handles(req, tcb);
        in.fd = h.in;
        out.fd = h.out;
    }

    v.a = make_cgi_args(req.query, req.style);
    v.i = to_child_path(tcb->cgi_files[CGI_CONTENT], req.style);
    v.j = to_child_path(tcb->cgi_files[CGI_BATCH], req.style);
    v.o = to_child_path(tcb->cgi_files[CGI_OUTPUT], req.style);
    v.p = to_child_path(req.script, req.style);
    v.v = to_child_path(tcb->cgi_files[CGI_PROFILE], req.style);
    v.x = req.debug ? config.cons_exec_option_debug : config.cons_exec_option;
    std::string command_line = expand_template(tmpl, v);
    files.external_files = tcb->cgi_file_sequence;
    // The program creates its output file; one left over from an earlier run of the same name must not
    // pass for this program's output.
    if (kind != MAP_SHELL_CGI) unlink(tcb->cgi_files[CGI_OUTPUT]);

    spawn_wait(command_line, with_env ? &env : nullptr, in.fd, out.fd, out.fd, req, tcb);
    if (in.fd >= 0) close(std::exchange(in.fd, -1));
    if (out.fd >= 0) close(std::exchange(out.fd, -1));

    if (kind == MAP_SHELL_CGI && base_name(req.script).starts_with("!")) {
        // The program wrote the whole response to the socket itself.
        tcb->status = 200;
        return;
    }
    send_cgi_output(req, tcb);
}

} // namespace kestrel
