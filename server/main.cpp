// main.cpp -- kestrel32's entry point: help when asked for, the run mode from ServiceMode, then the
// server main.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "config.h"
#include "process.h"
#include "registry.h"
#include "service.h"
#include "terminal.h"

namespace reg = portico::registry;

namespace {

// ServiceMode 1 runs as a service with a window, 2 as a hidden service; a missing key or value, a
// value of another type, or 0 means a desktop program.
kestrel::RunMode read_run_mode() {
    kestrel::RunMode mode;
    reg::Key root, key;
    if (reg::open_local_machine(root) != reg::ERROR_SUCCESS) return mode;
    if (reg::open_key(root, kestrel::SERVER_KEY, key) != reg::ERROR_SUCCESS) return mode;
    uint32_t type = 0;
    std::string data;
    if (reg::query_value(key, "ServiceMode", type, data) != reg::ERROR_SUCCESS) return mode;
    if ((type != reg::REG_BINARY && type != reg::REG_DWORD) || data.size() > 4) return mode;
    uint32_t value = 0;
    for (size_t i = 0; i < data.size(); ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    if (value == 0) return mode;
    mode.service = true;
    if (value == 2) {
        mode.hidden = true;
        mode.show_command = 0;
    }
    return mode;
}

// "-h" or "--help" among the options, scanned as the server scans them ("l:d"): options end at the
// first word that does not begin with "-", at "-" and at "--"; "-l" takes the next word (or the rest
// of its own) as its argument.
bool asks_for_help(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        if (word == "--help") return true;
        if (word.size() < 2 || word[0] != '-' || word == "--") return false;
        for (size_t at = 1; at < word.size(); ++at) {
            if (word[at] == 'h') return true;
            if (word[at] == 'l') {
                if (at + 1 == word.size()) ++i; // the argument is the next word
                break;
            }
        }
    }
    return false;
}

void print_help() {
    std::printf("Usage: kestrel32 [-d] [-l LIBRARY]\n"
                "Portico's HTTP/1.0 server. It has no configuration file: everything it needs is in the\n"
                "registry file $PORTICO_REGISTRY (else /var/lib/portico/registry.db), below\n"
                "HKEY_LOCAL_MACHINE\\%s.\n"
                "The registry file now: %s\n"
                "\n"
                "  -d          look up no host names (neither this machine's nor the clients')\n"
                "  -l LIBRARY  load LIBRARY at the start (nothing in it is called; it stays loaded)\n"
                "  -h, --help  print this help and end\n"
                "\n"
                "Make a server root and a registry for it, then start the server in that root:\n"
                "  scripts/make-server-root.sh /srv/portico /srv/portico/registry.db 8080\n"
                "  cd /srv/portico && PORTICO_REGISTRY=/srv/portico/registry.db kestrel32\n"
                "\n"
                "ServiceMode in the registry chooses how it runs: 0 (or missing) in the foreground, where\n"
                "Ctrl-C stops it; 1 or 2 as a systemd service. Messages written before the configuration\n"
                "is loaded go to abort.log in the current directory, later ones to the server log\n"
                "(Logs\\ServerLog); in the foreground a failed start also says why on standard error.\n"
                "Exit status: 0 after a normal stop (or when another copy already runs on the registry),\n"
                "1 when the start or a re-load failed.\n",
                kestrel::SERVER_KEY, portico::registry::registry_file_path().c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (asks_for_help(argc, argv)) {
        print_help();
        return 0;
    }
    portico::msgqueue::init_process_title(argc, argv);
    // Before any thread starts: every thread inherits the blocked control signals, which only the
    // control thread takes.
    portico::service::block_control_signals();
    // Reading the mode of a registry file that is not there would create an empty one; the server
    // main reports the missing file instead.
    if (kestrel::registry_file_exists()) kestrel::run_mode = read_run_mode();
    return kestrel::server_main(argc, argv);
}
