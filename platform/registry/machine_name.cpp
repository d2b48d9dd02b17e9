// machine_name.cpp -- machine names as users write them, and the remote shell command that reaches one.
#include "remote.h"

#include <cstdlib>

namespace portico::registry {

namespace {

// Characters that would change the meaning of a remote shell's command line: white space and
// controls split or end it, a leading "-" turns a name into an option.
bool plain_word(std::string_view s) {
    if (s.empty() || s.front() == '-') return false;
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

bool parse_port(std::string_view text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (n == 0 || n > 65535) return false;
    port = static_cast<uint16_t>(n);
    return true;
}

} // namespace

bool parse_machine_name(std::string_view text, MachineName& out) {
    MachineName m;
    // "\\host" is how Windows dialogs show a machine.
    if (text.starts_with("\\\\")) text.remove_prefix(2);
    if (auto at = text.rfind('@'); at != std::string_view::npos) {
        m.user = std::string(text.substr(0, at));
        if (!plain_word(m.user)) return false;
        text.remove_prefix(at + 1);
    }
    if (text.starts_with('[')) {
        // "[address]" or "[address]:port", for IPv6 addresses.
        auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        m.host = std::string(text.substr(1, close - 1));
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !parse_port(rest.substr(1), m.port))) return false;
    } else if (auto colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        m.host = std::string(text.substr(0, colon));
        if (!parse_port(text.substr(colon + 1), m.port)) return false;
    } else {
        m.host = std::string(text); // a name, or a bare IPv6 address with several colons
    }
    if (!plain_word(m.host) || m.host.find_first_of("\\/@[]") != std::string::npos) return false;
    out = std::move(m);
    return true;
}

std::vector<std::string> remote_command_line(const MachineName& machine) {
    const char* shell = std::getenv("PORTICO_REMOTE_SHELL");
    const char* far = std::getenv("PORTICO_REMOTE_REGISTRY_COMMAND");
    std::vector<std::string> args{shell && *shell ? shell : "ssh", "-T", "-o", "BatchMode=yes"};
    if (machine.port != 0) {
        args.push_back("-p");
        args.push_back(std::to_string(machine.port));
    }
    args.push_back(machine.user.empty() ? machine.host : machine.user + "@" + machine.host);
    args.push_back(far && *far ? far : "portico-reg serve");
    return args;
}

} // namespace portico::registry
