// main.cpp -- kestrel32's entry point: the run mode from ServiceMode, then the server main.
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

} // namespace

int main(int argc, char** argv) {
    portico::msgqueue::init_process_title(argc, argv);
    // Before any thread starts: every thread inherits the blocked control signals, which only the
    // control thread takes.
    portico::service::block_control_signals();
    kestrel::run_mode = read_run_mode();
    return kestrel::server_main(argc, argv);
}
