// cli.h -- instalr's command line: the unattended installation and the scripted uninstall.
//
//   instalr --unattended --destination DIR --server-name NAME --admin ADDRESS
//           [--docroot DIR] [--index NAME] [--source DIR] [--service] [--no-start]
//   instalr --uninstall [--yes] [--keep-site]
//
// The registry is the one PORTICO_REGISTRY names, else the system's.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace instalr {

// Whether the words ask for the command line (any of --unattended, --uninstall, --help) rather than
// the wizard.
bool wants_command_line(const std::vector<std::string>& args);

// Runs the command line; answers the exit status (0 done, 1 refused or failed). Messages go to `out`
// and `err`; the uninstall's questions are asked on `in` when it is a terminal.
int run_command_line(const std::vector<std::string>& args, std::istream& in, bool in_is_terminal,
                     std::ostream& out, std::ostream& err);

} // namespace instalr
