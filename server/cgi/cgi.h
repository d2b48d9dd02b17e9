// cgi.h -- the three CGI gateways: Windows CGI (profile file), console CGI (batch file) and shell CGI
// (environment block).
#pragma once

#include <string>
#include <string_view>

#include "../config.h"
#include "../tcb.h"

namespace kestrel {

// Runs the CGI program at `physical_path` (path info may follow the program's name) and produces the
// response; every failure ends the transaction through send_error.
void run_cgi(const char* method, const char* physical_path, const char* query, MapKind kind, TCB* tcb);

// The program along a mapped path: the first prefix of `physical_path` below the mapped directory (its
// `depth` components are skipped) that names an existing regular file is the script, the rest of the
// path (beginning with its "/") the path info. False when no prefix names a regular file.
bool find_cgi_script(std::string_view physical_path, int depth, std::string& script, std::string& path_info);

// As run_cgi, for a script that find_cgi_script has already found: the program that runs is the one
// the caller looked at.
void run_cgi_script(const char* method, const std::string& script, const std::string& path_info,
                    const char* query, MapKind kind, TCB* tcb);

} // namespace kestrel
