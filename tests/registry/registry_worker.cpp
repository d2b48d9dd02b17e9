// registry_worker.cpp -- a small program the registry tests run as several processes at once.
//
//   registry_worker write FILE ID COUNT   writes COUNT values into its own key and into a shared key,
//                                         reading back and enumerating after every write
//   registry_worker count FILE N          adds 1 to the number SOFTWARE\Shared\Counter N times, each
//                                         time reading and writing it inside one write_together
//   registry_worker lock FILE MS          holds the file's write lock for MS milliseconds, saying
//                                         "locked" on standard output once it has it
// Any registry error is printed on standard error and ends the program with exit code 2.
#include "registry.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace reg = portico::registry;

namespace {

[[noreturn]] void die(const std::string& what, int32_t err) {
    std::fprintf(stderr, "registry_worker: %s: error %d\n", what.c_str(), err);
    std::exit(2);
}

void check(const std::string& what, int32_t err) {
    if (err != reg::ERROR_SUCCESS) die(what, err);
}

int write_values(const std::string& file, const std::string& id, int count) {
    reg::Key root, own, shared;
    check("open " + file, reg::open_registry_file(file, root));
    check("create own key", reg::create_key(root, "SOFTWARE\\Worker" + id, own));
    check("create shared key", reg::create_key(root, "SOFTWARE\\Shared", shared));
    for (int i = 0; i < count; ++i) {
        std::string name = "v" + std::to_string(i);
        std::string data = id + ":" + std::to_string(i);
        check("set own " + name, reg::set_string(own, name, data));
        check("set shared " + name, reg::set_string(shared, "w" + id + "-" + std::to_string(i), data));
        std::string back;
        check("read back " + name, reg::query_string(own, name, back));
        if (back != data) die("read back " + name + " gave " + back, -1);
        // Enumerate the shared key while the others write into it.
        std::string vname, vdata;
        uint32_t type = 0;
        for (uint32_t k = 0;; ++k) {
            int32_t err = reg::enum_value(shared, k, vname, type, vdata);
            if (err == reg::ERROR_NO_MORE_ITEMS) break;
            check("enumerate shared", err);
        }
    }
    return 0;
}

int count_up(const std::string& file, int times) {
    reg::Key root, shared;
    check("open " + file, reg::open_registry_file(file, root));
    check("create shared key", reg::create_key(root, "SOFTWARE\\Shared", shared));
    for (int i = 0; i < times; ++i) {
        check("count", reg::write_together(root, [&]() -> int32_t {
                  uint32_t n = 0;
                  int32_t err = reg::query_number(shared, "Counter", n);
                  if (err != reg::ERROR_SUCCESS && err != reg::ERROR_FILE_NOT_FOUND) return err;
                  return reg::set_number(shared, "Counter", n + 1);
              }));
    }
    return 0;
}

int hold_lock(const std::string& file, int ms) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) die("sqlite3_open " + file, -1);
    if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        die("BEGIN EXCLUSIVE", -1);
    std::printf("locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 5) return write_values(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "count" && argc == 4) return count_up(argv[2], std::atoi(argv[3]));
    if (mode == "lock" && argc == 4) return hold_lock(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: registry_worker write FILE ID COUNT | count FILE N | lock FILE MS\n");
    return 1;
}
