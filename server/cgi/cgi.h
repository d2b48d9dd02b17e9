// cgi.h -- the three CGI gateways: Windows CGI (profile file), console CGI (batch file) and shell CGI
// (environment block).
#pragma once

#include "../config.h"
#include "../tcb.h"

namespace kestrel {

// Runs the CGI program at `physical_path` (path info may follow the program's name) and produces the
// response; every failure ends the transaction through send_error.
void run_cgi(const char* method, const char* physical_path, const char* query, MapKind kind, TCB* tcb);

} // namespace kestrel
