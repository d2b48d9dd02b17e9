// cgi.cpp -- the CGI page's values.
#include "cgi.h"

#include "regops.h"

namespace setdesk {

// Opens the CGI sub-key below the given server key, then fills each member from the value of the
// same name, in member order.
void CgiModel::read(const Key& server_key) {
    Key key = open_key(server_key, "CGI");
    cons_exec_name = read_string(key, "ConsExecName");
    cons_exec_option = read_string(key, "ConsExecOption");
    cons_exec_option_debug = read_string(key, "ConsExecOptionDebug");
    cons_exec_template = read_string(key, "ConsExecTemplate");
    cons_init_template = read_string(key, "ConsInitTemplate");
    cons_quiet_cmd = read_string(key, "ConsQuietCmd");
    shell_exec_name = read_string(key, "ShellExecName");
    shell_exec_template = read_string(key, "ShellExecTemplate");
    win_exec_template = read_string(key, "WinExecTemplate");
    // Any non-zero stored number counts as on; only 0 turns the extra headers off.
    ncsa_extra_headers = read_number(key, "NCSAExtraHeaders") != 0;
}

// Mirrors read: the same sub-key and the same value names, so a model read, left unchanged and
// written back stores the same strings.
void CgiModel::write(const Key& server_key) const {
    Key key = open_key(server_key, "CGI");
    write_string(key, "ConsExecName", cons_exec_name);
    write_string(key, "ConsExecOption", cons_exec_option);
    write_string(key, "ConsExecOptionDebug", cons_exec_option_debug);
    write_string(key, "ConsExecTemplate", cons_exec_template);
    write_string(key, "ConsInitTemplate", cons_init_template);
    write_string(key, "ConsQuietCmd", cons_quiet_cmd);
    write_string(key, "ShellExecName", shell_exec_name);
    write_string(key, "ShellExecTemplate", shell_exec_template);
    write_string(key, "WinExecTemplate", win_exec_template);
    // The bool goes out as the number 1 or 0.
    write_number(key, "NCSAExtraHeaders", ncsa_extra_headers);
}

} // namespace setdesk
