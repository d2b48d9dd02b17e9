// testutil.h -- a scratch server root with its own registry file, for the logging tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "registry.h"
#include "tcb.h"

namespace logtest {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path); // "" when missing
void write_file(const fs::path& path, std::string_view data);

// A temporary directory holding a registry file (PORTICO_REGISTRY points at it while the scratch
// root lives) with the keys the logging code reads: Logs with empty ExtLogDLL and ExtLogEntry, and
// the performance key. The server's configuration points its log paths into the directory and the
// server log is open on "server.log"; everything is closed and removed again at the end.
class ScratchRoot {
  public:
    ScratchRoot();
    ~ScratchRoot();
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    const fs::path& dir() const { return dir_; }
    fs::path access_log() const { return dir_ / "access.log"; }
    fs::path error_log() const { return dir_ / "error.log"; }
    std::string server_log() const; // the server log as written so far

    // The Logs key and the root, open for the test to change values.
    portico::registry::Key& logs_key() { return logs_; }
    portico::registry::Key& root_key() { return root_; }

  private:
    fs::path dir_;
    portico::registry::Key root_;
    portico::registry::Key logs_;
};

// A zeroed TCB on the heap (it is about 64 KB).
std::unique_ptr<TCB> make_tcb();

} // namespace logtest
