// remote_registry_bench.cpp -- registry calls per second on a local file and on a remote root.
//
// Usage: remote_registry_bench LOCAL_FILE MACHINE [SECONDS]
// The remote root is reached with connect_registry(MACHINE) (PORTICO_REMOTE_SHELL and
// PORTICO_REMOTE_REGISTRY_COMMAND as the caller sets them). Each measure runs for SECONDS (default 2).
#include "registry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace reg = portico::registry;
using Clock = std::chrono::steady_clock;

namespace {

// Minimum run time of each measure; main replaces it with the third argument through atof, so a
// non-number gives 0 and each measure then runs just one step.
double seconds_per_measure = 2.0;

// Calls `step` until the time is up; gives calls per second, where one step makes `calls` calls.
double rate(const std::function<bool()>& step, int calls = 1) {
    auto start = Clock::now();
    long n = 0;
    double elapsed = 0;
    do {
        // Any failed step ends the program with status 1, so no rate is printed from partial work.
        if (!step()) {
            std::fprintf(stderr, "a call failed\n");
            std::exit(1);
        }
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds_per_measure);
    // n steps of `calls` calls in `elapsed` seconds: 500 steps of one call in 2.0 s give 250.
    return static_cast<double>(n) * calls / elapsed;
}

// Calls per second for each operation; scans counts whole enumerations of the thousand values,
// enum_calls the enum_value calls they make.
struct Rates {
    double query, set, open, enum_calls, scans;
};

// Builds Bench\Key holding one string and Bench\Many holding 1000 strings under root, times each
// operation against them, then deletes the Bench tree, so the same steps serve the local file and
// the remote root in turn.
Rates measure(const reg::Key& root) {
    reg::Key key, many;
    // These calls give 0 on success, so any nonzero code makes the || chain true and stops
    // preparing.
    if (reg::create_key(root, "Bench\\Key", key) || reg::set_string(key, "Value", "some text") ||
        reg::create_key(root, "Bench\\Many", many)) {
        std::fprintf(stderr, "cannot prepare the registry\n");
        std::exit(1);
    }
    // The thousand writes go through write_together as one group, and the first nonzero code ends
    // the loop early.
    reg::write_together(root, [&]() -> int32_t {
        for (int i = 0; i < 1000; ++i)
            if (int32_t err = reg::set_string(many, "v" + std::to_string(i), "value " + std::to_string(i)))
                return err;
        return 0;
    });
    Rates r{};
    std::string text;
    r.query = rate([&] { return reg::query_string(key, "Value", text) == 0; });
    uint32_t counter = 0;
    // The counter rises before each call, so every set writes a new number.
    r.set = rate([&] { return reg::set_number(key, "Counter", ++counter) == 0; });
    r.open = rate([&] {
        reg::Key k;
        return reg::open_key(root, "Bench\\Key", k) == 0;
    });
    auto scan = [&] {
        std::string name, data;
        uint32_t type = 0, i = 0;
        while (reg::enum_value(many, i, name, type, data) == 0)
            ++i;
        // A scan passes only when enumeration stops at exactly index 1000, that is when v0 to v999
        // are present and nothing more.
        return i == 1000;
    };
    r.scans = rate(scan);
    // Each scan makes 1001 enum_value calls: 1000 that return a value and the one at index 1000
    // that ends the loop.
    r.enum_calls = r.scans * 1001;
    reg::delete_tree(root, "Bench");
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: remote_registry_bench LOCAL_FILE MACHINE [SECONDS]\n");
        return 2;
    }
    if (argc > 3) seconds_per_measure = std::atof(argv[3]);
    reg::Key local, remote;
    if (reg::open_registry_file(argv[1], local) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    if (int32_t err = reg::connect_registry(argv[2], remote); err != 0) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", argv[2], reg::error_text(err).c_str());
        return 1;
    }
    // Log-ins per second: every step opens a fresh connection into its own key k.
    double connects = rate(
        [&] {
            reg::Key k;
            return reg::connect_registry(argv[2], k) == 0;
        },
        1);
    // The local file is measured before the remote root, and each measure creates and deletes its
    // own Bench tree.
    Rates l = measure(local), m = measure(remote);
    std::printf("%-38s %12s %12s\n", "calls per second", "local file", "remote");
    std::printf("%-38s %12.0f %12.0f\n", "query_value", l.query, m.query);
    std::printf("%-38s %12.0f %12.0f\n", "set_value (durable)", l.set, m.set);
    std::printf("%-38s %12.0f %12.0f\n", "open_key (two levels)", l.open, m.open);
    std::printf("%-38s %12.0f %12.0f\n", "enum_value over 1,000 values", l.enum_calls, m.enum_calls);
    std::printf("%-38s %12.1f %12.1f\n", "  whole enumerations of 1,000 values", l.scans, m.scans);
    std::printf("%-38s %12s %12.1f\n", "connect_registry (ssh log-in)", "-", connects);
    return 0;
}
