// testutil.cpp -- a scratch server root with its own registry file, for the logging tests.
#include "testutil.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config.h"
#include "counters.h"
#include "logs.h"
#include "serverlog.h"

namespace logtest {

namespace reg = portico::registry;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

ScratchRoot::ScratchRoot() {
    std::string pattern = (fs::temp_directory_path() / "portico-logging-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;

    ::setenv("PORTICO_REGISTRY", (dir_ / "registry.db").c_str(), 1);
    reg::Key perf;
    if (reg::open_local_machine(root_) != reg::ERROR_SUCCESS ||
        reg::create_key(root_, std::string(kestrel::SERVER_KEY) + "\\Logs", logs_) != reg::ERROR_SUCCESS ||
        reg::create_key(root_, "System\\CurrentControlSet\\Services\\WebServer\\Performance", perf) !=
            reg::ERROR_SUCCESS)
        throw std::runtime_error("cannot build the scratch registry");
    reg::set_string(logs_, "ExtLogDLL", "");
    reg::set_string(logs_, "ExtLogEntry", "");

    kestrel::config.server_root = dir_.string();
    kestrel::config.access_log_path = access_log().string();
    kestrel::config.error_log_path = error_log().string();
    kestrel::trace_flags = 0;
    kestrel::open_server_log((dir_ / "server.log").c_str(), false);
}

ScratchRoot::~ScratchRoot() {
    kestrel::close_logs();
    kestrel::unload_external_logger();
    kestrel::unmap_counters();
    kestrel::close_server_log();
    kestrel::trace_flags = 0;
    logs_.close();
    root_.close();
    ::unsetenv("PORTICO_REGISTRY");
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
}

std::string ScratchRoot::server_log() const {
    return read_file(dir_ / "server.log");
}

std::unique_ptr<TCB> make_tcb() {
    return std::make_unique<TCB>();
}

} // namespace logtest
