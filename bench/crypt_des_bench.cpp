// crypt_des_bench.cpp -- hashes per second of our DES crypt and of the system's crypt_r, on one thread
// and on several at once.
#include <crypt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "crypt_des.h"

namespace {

// Starts `threads` workers that each hash per_thread different passwords, joins them all, and
// gives hashes per second over the whole span, thread start-up and joins included; 2 threads of
// 20000 in 4 s give 10000.
template <typename Hash>
double rate(int threads, int per_thread, Hash hash) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        // t is captured by value so each worker keeps its own index, while hash and per_thread are
        // shared by reference and stay alive because every worker is joined before rate returns.
        workers.emplace_back([&, t] {
            char password[16];
            for (int i = 0; i < per_thread; i++) {
                std::snprintf(password, sizeof password, "pw%d-%d", t, i);
                hash(password);
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return threads * per_thread / seconds;
}

} // namespace

int main(int argc, char** argv) {
    int per_thread = argc > 1 ? std::atoi(argv[1]) : 20000;
    for (int threads : {1, 2}) {
        double ours = rate(threads, per_thread, [](const char* password) {
            char out[portico::CRYPT_DES_LENGTH + 1];
            portico::crypt_des(password, "Kq", out);
        });
        double system = rate(threads, per_thread, [](const char* password) {
            // A zeroed crypt_data for every call gives crypt_r its initial state and keeps the
            // threads from sharing one.
            crypt_data data{};
            crypt_r(password, "Kq", &data);
        });
        std::printf("%d thread(s): crypt_des %.0f/s, system crypt_r %.0f/s, ratio %.2f\n", threads, ours,
                    system, ours / system);
    }
}
