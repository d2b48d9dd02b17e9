// registry_serve_fuzz.cpp -- the far side of a remote registry (portico-reg serve) on arbitrary input.
//
// Each input is the whole request stream of one session, served on a registry file in a scratch
// directory that lives as long as the fuzzer; requests that are well formed may write into it, so the
// file grows over a run (a crash is reproduced from its input alone all the same).
#include "registry.h"
#include "remote.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

int null_output() {
    static int fd = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "serve-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        setenv("PORTICO_REGISTRY", (pattern + "/registry.db").c_str(), 1);
        return open("/dev/null", O_WRONLY | O_CLOEXEC);
    }();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int out = null_output();
    int in = memfd_create("requests", MFD_CLOEXEC);
    if (in < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(in, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    lseek(in, 0, SEEK_SET);
    portico::registry::serve_registry(in, out);
    close(in);
    return 0;
}
