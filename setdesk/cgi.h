// cgi.h -- the CGI page's values: the shells, options and templates of the three gateways, in the CGI
// sub-key. The defaults are this system's shells; the templates keep their codes.
#pragma once

#include "registry.h"

#include <string>

namespace setdesk {

using portico::registry::Key;

struct CgiModel {
    std::string cons_exec_name = "/bin/sh";            // ConsExecName
    std::string cons_exec_option;                      // ConsExecOption
    std::string cons_exec_option_debug = "-x";         // ConsExecOptionDebug
    std::string cons_exec_template = "~p ~a";          // ConsExecTemplate
    std::string cons_init_template = "~s ~x ~j  > ~o"; // ConsInitTemplate (two blanks before ">")
    std::string cons_quiet_cmd = "#!/bin/sh";          // ConsQuietCmd
    std::string shell_exec_name = "/bin/sh";           // ShellExecName
    std::string shell_exec_template = "~s ~p ~a";      // ShellExecTemplate
    std::string win_exec_template = "~p ~v ~i ~o ~a";  // WinExecTemplate
    bool ncsa_extra_headers = false;                   // NCSAExtraHeaders

    // Reads and writes in the order of the members above.
    void read(const Key& server_key);
    void write(const Key& server_key) const;
};

// The notice shown the first time the page is initialised.
inline constexpr const char* cgi_notice =
    "This page is for advanced users only.\nWe cannot provide support for CGI operation if you customize "
    "these items.";

} // namespace setdesk
