// portico-stats -- prints the 24 counters of a server root's counter block ("wwwctrs.dat") by name.
//
// The file is mapped read-only and shared, so the counts are the ones the running server sees at this
// moment; the server keeps writing while we read, so each slot is loaded once, as a whole.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "counters.h"

namespace {

using namespace kestrel;

// Chooses what print_slot adds after the raw number: nothing, a UTC date, or the next temporary
// name.
enum class Shown { Count, Time, Hex };

struct SlotName {
    const char* name;
    Shown shown;
};

// Indexed by slot number: entry i names slot i of the counter block and says how to show it.
constexpr SlotName slot_names[CTR_SLOTS] = {
    {"Total requests", Shown::Count},
    {"Bytes Written", Shown::Count},
    {"HEAD requests", Shown::Count},
    {"GET requests", Shown::Count},
    {"PUT requests", Shown::Count},
    {"POST requests", Shown::Count},
    {"LINK requests", Shown::Count},
    {"UNLINK requests", Shown::Count},
    {"DELETE requests", Shown::Count},
    {"Special functions", Shown::Count},
    {"Index queries", Shown::Count},
    {"Imagemap queries", Shown::Count},
    {"Directory listings", Shown::Count},
    {"Redirection responses", Shown::Count},
    {"\"Use cache\" responses", Shown::Count},
    {"\"Auth. Req'd\" responses", Shown::Count},
    {"External (CGI) execs", Shown::Count},
    {"network I/O errors", Shown::Count},
    {"\"Too Busy\" responses", Shown::Count},
    {"Total failed requests", Shown::Count},
    {"Total logged errors", Shown::Count},
    {"server last started", Shown::Time},
    {"counters last zeroed", Shown::Time},
    {"temporary-name sequence", Shown::Hex},
};

int usage(FILE* out) {
    std::fprintf(out, "usage: portico-stats SERVER_ROOT\n"
                      "Prints the counters in SERVER_ROOT/wwwctrs.dat, also while the server runs.\n");
    // Help goes to stdout with status 0, and a usage error goes to stderr with status 2.
    return out == stdout ? 0 : 2;
}

void print_slot(int slot, uint32_t value) {
    const SlotName& s = slot_names[slot];
    std::printf("%2d %-25s %10u", slot, s.name, value);
    if (s.shown == Shown::Time) {
        // Zero prints "never"; any other value is read as seconds in UTC, so 86400 gives "Fri, 02
        // Jan 1970 00:00:00 GMT".
        char date[64] = "never";
        time_t t = value;
        struct tm tm {};
        if (value != 0 && gmtime_r(&t, &tm))
            std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        std::printf("  %s", date);
    } else if (s.shown == Shown::Hex) {
        // Shows the value in lower-case hex followed by "pt", so 26 gives "next temporary name
        // 1apt".
        std::printf("  next temporary name %xpt", value);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) return usage(stdout);
    // An empty argument is refused here because path.back() below needs at least one character.
    if (argc != 2 || argv[1][0] == '\0') return usage(stderr);

    std::string path = argv[1];
    // A separator is added only when missing, so "/srv/www" and "/srv/www/" both give
    // "/srv/www/wwwctrs.dat".
    if (path.back() != '/') path += '/';
    path += "wwwctrs.dat";

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "portico-stats: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    // Mapping past the end of a short file would fault on the first read, so check the size first.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < static_cast<off_t>(COUNTER_BLOCK_SIZE)) {
        std::fprintf(stderr, "portico-stats: %s holds no counter block\n", path.c_str());
        ::close(fd);
        return 1;
    }
    // The mapping stays valid after its descriptor is closed, so the descriptor is closed at once
    // whatever mmap answered.
    void* view = ::mmap(nullptr, COUNTER_BLOCK_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) {
        std::fprintf(stderr, "portico-stats: cannot map %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }

    auto* slots = static_cast<uint32_t*>(view);
    std::printf("Counters of %s\n", path.c_str());
    // Each slot is loaded atomically with relaxed order, so no single value is torn. The slots are
    // still read one after another, so two of them may reflect different moments.
    for (int slot = 0; slot < CTR_SLOTS; ++slot)
        print_slot(slot, std::atomic_ref<uint32_t>(slots[slot]).load(std::memory_order_relaxed));
    ::munmap(view, COUNTER_BLOCK_SIZE);
    return 0;
}
