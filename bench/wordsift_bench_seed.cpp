// wordsift_bench_seed.cpp -- writes the server key a benchmark tree needs into a registry file.
//
// Usage: wordsift_bench_seed REGISTRY SERVER_ROOT DOCUMENT_ROOT
#include "registry.h"

#include <cstdio>

namespace reg = portico::registry;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s REGISTRY SERVER_ROOT DOCUMENT_ROOT\n", argv[0]);
        return 2;
    }
    reg::Key root, server, docmap;
    // Each call gives ERROR_SUCCESS on success, and the || chain stops at the first failure,
    // leaving later keys and values unwritten; DocMap's value named / gets DOCUMENT_ROOT.
    if (reg::open_registry_file(argv[1], root) != reg::ERROR_SUCCESS ||
        reg::create_key(root, "SOFTWARE\\Arvel\\WebServer\\CurrentVersion", server) != reg::ERROR_SUCCESS ||
        reg::set_string(server, "ServerRoot", argv[2]) != reg::ERROR_SUCCESS ||
        reg::set_string(server, "ServerName", "bench.example") != reg::ERROR_SUCCESS ||
        reg::set_number(server, "TCP Port", 80) != reg::ERROR_SUCCESS ||
        reg::create_key(server, "DocMap", docmap) != reg::ERROR_SUCCESS ||
        reg::set_string(docmap, "/", argv[3]) != reg::ERROR_SUCCESS) {
        std::fprintf(stderr, "%s: cannot write the registry\n", argv[1]);
        return 1;
    }
    // Reached only after all seven steps succeeded.
    return 0;
}
