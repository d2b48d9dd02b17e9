// remote.h -- another machine's registry over SSH: the client side's options and the far side's service.
//
// connect_registry() (registry.h) runs
//     ssh -T -o BatchMode=yes [-p PORT] [USER@]HOST portico-reg serve
// and speaks the registry protocol (remote_protocol.h) with it over the child's standard input and
// output. $PORTICO_REMOTE_SHELL names a program to run in place of `ssh` (same arguments),
// $PORTICO_REMOTE_REGISTRY_COMMAND the command to run on the far machine in place of "portico-reg serve".
// $PORTICO_REMOTE_TIMEOUT_MS bounds every wait for the far side (default 30000), read at each call.
#pragma once

#include "registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace portico::registry {

// A machine name taken apart: "host", "\\host", "user@host", "host:port", "[v6-address]:port".
struct MachineName {
    std::string user; // empty: the remote shell's own choice
    std::string host;
    uint16_t port = 0; // 0: the remote shell's own choice
};

// Takes `text` apart; false for a name that is empty or could be read as a remote shell option
// (a leading "-"), holds white space or control characters, or has a bad port.
bool parse_machine_name(std::string_view text, MachineName& out);

// The command line that reaches `machine`'s registry service, program first.
std::vector<std::string> remote_command_line(const MachineName& machine);

struct RemoteOptions {
    bool create_file = true; // whether the far side may create its registry file when it is missing
};

// What a connection attempt learnt, for messages.
struct RemoteReport {
    std::string far_file;   // the registry file the far side works on, when it answered
    std::string shell_said; // the last lines the remote shell wrote on its standard error
};

// connect_registry() for a machine name, with options.
int32_t connect_remote_registry(std::string_view machine, const RemoteOptions& options, Key& root,
                                RemoteReport* report = nullptr);

// The far side: serves requests read from `in` with answers on `out`, on the registry file of this
// machine (registry_file_path()), until the end of input. Answers 0 after a clean end, 1 after a
// protocol error or a lost peer.
int serve_registry(int in, int out);

} // namespace portico::registry
