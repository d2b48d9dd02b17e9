// system.h -- what the setup program asks of the operating system: commands, systemd, the server.
#pragma once

#include <string>
#include <vector>

namespace instalr {

// Runs a command (looked up on PATH) with standard input from /dev/null and waits for it. Answers its
// exit status; 127 when it cannot be run, 128 + the signal that ended it.
int run_command(const std::vector<std::string>& argv);

// Whether systemd manages this machine (it has /run/systemd/system, as sd_booted(3) tells).
bool systemd_running();

// Starts destination/bin/kestrel32 as a normal process in a session of its own, in the destination,
// on `registry`, and waits until it holds the registry's single-instance lock. Answers its process id;
// throws SetupError when it cannot be started or ends at once.
int start_server(const std::string& destination, const std::string& registry);

} // namespace instalr
