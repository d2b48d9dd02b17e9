// store_bench.cpp -- registry calls per second on a local file and on a second store: a remote root
// reached over the remote shell, or a PostgreSQL database.
//
// Usage: store_bench LOCAL_FILE (MACHINE | URI) [SECONDS]
// A postgres:// or postgresql:// URI is opened with open_registry_file, as every program opens it
// through PORTICO_REGISTRY; anything else is a machine for connect_registry (PORTICO_REMOTE_SHELL and
// PORTICO_REMOTE_REGISTRY_COMMAND as the caller sets them). Each measure runs for SECONDS (default 2).
#include "registry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace reg = portico::registry;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_per_measure = 2.0;

// Calls `step` until the time is up; gives calls per second.
double rate(const std::function<bool()>& step) {
    auto start = Clock::now();
    long n = 0;
    double elapsed = 0;
    do {
        if (!step()) {
            std::fprintf(stderr, "a call failed\n");
            std::exit(1);
        }
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds_per_measure);
    return static_cast<double>(n) / elapsed;
}

struct Rates {
    double query, set, together, open, enum_calls, scans;
};

Rates measure(const reg::Key& root) {
    reg::Key key, many;
    if (reg::create_key(root, "Bench\\Key", key) || reg::set_string(key, "Value", "some text") ||
        reg::create_key(root, "Bench\\Many", many)) {
        std::fprintf(stderr, "cannot prepare the registry\n");
        std::exit(1);
    }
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
    r.set = rate([&] { return reg::set_number(key, "Counter", ++counter) == 0; });
    // Raising a revision number: read and write in one transaction.
    r.together = rate([&] {
        return reg::write_together(root, [&]() -> int32_t {
                   uint32_t n = 0;
                   if (int32_t err = reg::query_number(key, "Counter", n)) return err;
                   return reg::set_number(key, "Counter", n + 1);
               }) == 0;
    });
    r.open = rate([&] {
        reg::Key k;
        return reg::open_key(root, "Bench\\Key", k) == 0;
    });
    r.scans = rate([&] {
        std::string name, data;
        uint32_t type = 0, i = 0;
        while (reg::enum_value(many, i, name, type, data) == 0)
            ++i;
        return i == 1000;
    });
    r.enum_calls = r.scans * 1001;
    reg::delete_tree(root, "Bench");
    return r;
}

bool is_database(std::string_view where) {
    return where.starts_with("postgres://") || where.starts_with("postgresql://");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: store_bench LOCAL_FILE (MACHINE | URI) [SECONDS]\n");
        return 2;
    }
    if (argc > 3) seconds_per_measure = std::atof(argv[3]);
    const std::string where = argv[2];
    const bool database = is_database(where);
    reg::Key local, other;
    if (reg::open_registry_file(argv[1], local) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    int32_t err = database ? reg::open_registry_file(where, other) : reg::connect_registry(where, other);
    if (err != 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", reg::printable_location(where).c_str(),
                     reg::open_failure_reason(where, err).c_str());
        return 1;
    }
    double connects = 0;
    if (!database)
        connects = rate([&] {
            reg::Key k;
            return reg::connect_registry(where, k) == 0;
        });
    Rates l = measure(local), o = measure(other);
    std::printf("%-42s %12s %12s\n", "calls per second", "local file", database ? "PostgreSQL" : "remote");
    std::printf("%-42s %12.0f %12.0f\n", "query_value", l.query, o.query);
    std::printf("%-42s %12.0f %12.0f\n", "set_value (durable)", l.set, o.set);
    std::printf("%-42s %12.0f %12.0f\n", "write_together: read and raise a number", l.together, o.together);
    std::printf("%-42s %12.0f %12.0f\n", "open_key (two levels)", l.open, o.open);
    std::printf("%-42s %12.0f %12.0f\n", "enum_value over 1,000 values", l.enum_calls, o.enum_calls);
    std::printf("%-42s %12.1f %12.1f\n", "  whole enumerations of 1,000 values", l.scans, o.scans);
    if (!database) std::printf("%-42s %12s %12.1f\n", "connect_registry (ssh log-in)", "-", connects);
    return 0;
}
