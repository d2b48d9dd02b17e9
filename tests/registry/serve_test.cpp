// serve_test.cpp -- `portico-reg serve` fed hostile input directly: every request is answered or the
// service ends, it never crashes, and nothing it refused reaches the registry file.
#include "registry.h"
#include "remote_protocol.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace reg = portico::registry;
namespace wire = portico::registry::wire;
using namespace std::string_literals;

namespace {

// portico-reg serve as a child process, with pipes on its standard input and output.
class Service {
  public:
    // Starts the service in a forked child. The child reads requests from the `in` pipe and writes
    // answers to the `out` pipe. PORTICO_REGISTRY is set only in the child, so the test process's
    // environment is unchanged. Exit code 127 marks an exec that failed, which a test sees through
    // finish().
    explicit Service(const std::string& registry_file) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // The child moves the pipe ends onto standard input and output, then closes all four
            // originals. This leaves the parent's `to_` as the only write end of `in`, so
            // close_input() really gives the service end of input.
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            setenv("PORTICO_REGISTRY", registry_file.c_str(), 1);
            execl(PORTICO_REG, PORTICO_REG, "serve", static_cast<char*>(nullptr));
            // _exit rather than exit, so the forked copy does not run the parent's exit handlers
            // or flush its stdio buffers a second time.
            _exit(127);
        }
        // The parent must close its copy of out[1]. Otherwise read() on `from_` would never return
        // 0 after the service exits, and answer() would wait out the 20 s poll instead.
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    // Closes the input first so a service still running can see end of input. It is then killed
    // and reaped unless finish() already reaped it and set `pid_` to -1.
    ~Service() {
        close_input();
        if (from_ >= 0) close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Writes raw bytes; false when the service has stopped reading.
    bool send_bytes(const std::string& bytes) {
        // With SIGPIPE ignored, writing to a service that has closed its input fails with EPIPE
        // instead of killing the whole test process. The loop covers short writes.
        signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(to_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool send(const wire::Writer& w) { return send_bytes(wire::frame(w.payload())); }

    // The next answer's payload, or nothing when the service ended its output (or said nothing in 20 s).
    std::optional<std::string> answer() {
        // A frame is a 4-byte length, decoded with Reader::u32, then that many payload bytes. A
        // length above MAX_FRAME is refused before any payload read, so a bogus length is never
        // waited for.
        std::string header, payload;
        if (!read_exactly(header, 4)) return std::nullopt;
        uint32_t length = wire::Reader(header).u32();
        if (length > wire::MAX_FRAME || !read_exactly(payload, length)) return std::nullopt;
        return payload;
    }
    // The code that begins the next answer, or -1 when there is none.
    int32_t code() {
        // Decodes the first i32 of the payload. The tests use -1 as "no answer", whether output
        // ended or 20 s passed in silence.
        auto a = answer();
        return a ? wire::Reader(*a).i32() : -1;
    }

    void close_input() {
        if (to_ >= 0) close(to_);
        to_ = -1;
    }

    // The exit status after the input is closed; 128 + signal for a service that was killed by one.
    int finish() {
        // Closing the input lets the service see end of stream and exit on its own. If a signal
        // killed it instead, the value is 128 plus the signal number, so SIGKILL (9) gives 137.
        close_input();
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The last byte is the create flag. The handshake counts as done only when an answer arrives
    // and its first i32 is ERROR_SUCCESS.
    bool hello(bool create = true) {
        wire::Writer w;
        w.u8(wire::HELLO).u32(wire::MAGIC).u32(wire::VERSION).u8(create ? 1 : 0);
        if (!send(w)) return false;
        auto a = answer();
        return a && wire::Reader(*a).i32() == reg::ERROR_SUCCESS;
    }

  private:
    // Appends to `into`, so callers pass an empty string to get exactly n bytes. Each read asks
    // for at most the bytes still missing, so it never takes bytes that belong to the next frame.
    bool read_exactly(std::string& into, size_t n) {
        char buf[65536];
        while (into.size() < n) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) return false;
            ssize_t r = read(from_, buf, std::min(sizeof buf, n - into.size()));
            if (r <= 0) return false;
            into.append(buf, static_cast<size_t>(r));
        }
        return true;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// Walks the tree recursively. For each key it lists the values in enumeration order, then each
// subkey as its name, a backslash and a newline, followed by that subkey's own dump. Two files
// with equal dumps hold the same tree.
std::string dump(const reg::Key& key) {
    std::string out, name, data;
    uint32_t type = 0;
    for (uint32_t i = 0; reg::enum_value(key, i, name, type, data) == reg::ERROR_SUCCESS; ++i)
        out += name + "=" + std::to_string(type) + ":" + data + "\n";
    for (uint32_t i = 0; reg::enum_key(key, i, name) == reg::ERROR_SUCCESS; ++i) {
        reg::Key child;
        reg::open_key(key, name, child);
        out += name + "\\\n" + dump(child);
    }
    return out;
}

class ServeTest : public ::testing::Test {
  protected:
    // Each test gets a fresh temporary directory holding a file with one key path and two values.
    // `before` records the file's contents so a test can show that nothing it sent was written.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "serve-test-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir = pattern;
        file = (dir / "registry.db").string();
        reg::Key root, key;
        ASSERT_EQ(reg::open_registry_file(file, root), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::create_key(root, "SOFTWARE\\Arvel\\WebServer\\CurrentVersion", key),
                  reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_string(key, "ServerRoot", "/srv/portico"), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_number(key, "TCP Port", 80), reg::ERROR_SUCCESS);
        before = contents();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string contents() {
        reg::Key root;
        if (reg::open_registry_file(file, root) != reg::ERROR_SUCCESS) return "cannot open";
        return dump(root);
    }

    fs::path dir;
    std::string file, before;
};

// A SET_VALUE request with REG_SZ data. The i64 field is 1, as in every request these tests build.
wire::Writer set_request(std::string_view name, std::string_view data) {
    wire::Writer w;
    w.u8(wire::SET_VALUE).i64(1).str(name).u32(reg::REG_SZ).str(data);
    return w;
}

// Each byte is the low 8 bits of one mt19937 output.
std::string random_bytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Frames the service must refuse without ending: each gets ERROR_INVALID_PARAMETER and writes nothing.
TEST_F(ServeTest, MalformedRequestsAreRefusedAndTheServiceGoesOn) {
    std::vector<std::pair<const char*, std::string>> frames;
    auto add = [&](const char* what, const wire::Writer& w) { frames.emplace_back(what, w.payload()); };
    add("an empty frame", wire::Writer());
    // Operation codes 0, 11, 200 and 255 are all expected to be unknown to the service.
    for (uint8_t op : {0, 11, 200, 255})
        add("an unknown operation", wire::Writer().u8(op).i64(1).str("x"));
    std::string truncated = set_request("Name", "value").payload();
    // The SET payload is 30 bytes: op 1, i64 8, name 4+4, type 4, data 4+5. Cutting 20 leaves 10
    // bytes, ending inside the name's length. Cutting 14 leaves 16, ending inside the name.
    // Cutting 9 leaves 21, so the data length is missing. Cutting 5 leaves 25, with a length but
    // no data. Cutting 1 leaves the data one byte short.
    for (size_t cut : {1u, 5u, 9u, 14u, 20u})
        frames.emplace_back("a set cut short inside its fields", truncated.substr(0, truncated.size() - cut));
    add("a set with a byte too many", set_request("Name", "value").u8(0));
    // The string claims 1000 bytes, but only 5 follow in the frame.
    add("a string longer than its frame", wire::Writer().u8(wire::SET_VALUE).i64(1).u32(1000).raw("short"));
    // No bytes follow the length, so the service must check the length against the frame before
    // reading that much.
    add("a string length near 4 GiB", wire::Writer().u8(wire::QUERY_VALUE).i64(1).u32(0xFFFFFFF0u));
    add("END outside a transaction", wire::Writer().u8(wire::END).i32(0));
    add("BEGIN with a field", wire::Writer().u8(wire::BEGIN).u8(1));
    // Sent after the handshake has already succeeded, so this HELLO is out of place.
    add("a second HELLO", wire::Writer().u8(wire::HELLO).u32(wire::MAGIC).u32(wire::VERSION).u8(1));

    Service s(file);
    ASSERT_TRUE(s.hello());
    for (const auto& [what, payload] : frames) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(s.send_bytes(wire::frame(payload)));
        EXPECT_EQ(s.code(), reg::ERROR_INVALID_PARAMETER);
    }
    // Still serving.
    wire::Writer query;
    query.u8(wire::QUERY_VALUE).i64(1).str("nothing");
    ASSERT_TRUE(s.send(query));
    EXPECT_EQ(s.code(), reg::ERROR_FILE_NOT_FOUND);
    // A clean end of input gives exit status 0, and none of the refused frames changed the file.
    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(contents(), before);
}

// Streams the service cannot go on reading: it says why when it can, ends, and writes nothing.
TEST_F(ServeTest, BrokenStreamsEndTheServiceWithoutWriting) {
    struct Case {
        const char* what;
        bool hello_first;
        std::string bytes;
        int32_t answer; // the code answered before the end, or -1 for none
    };
    std::string set_frame = wire::frame(set_request("Planted", "x").payload());
    wire::Writer bad_magic, bad_version;
    bad_magic.u8(wire::HELLO).u32(0x12345678).u32(wire::VERSION).u8(1);
    bad_version.u8(wire::HELLO).u32(wire::MAGIC).u32(99).u8(1);
    const Case cases[] = {
        {"a length of 4 GiB", true, "\xff\xff\xff\xff"s + "abc", reg::ERROR_INVALID_PARAMETER},
        {"a length just past the limit", true, wire::Writer().u32(wire::MAX_FRAME + 1).payload(),
         reg::ERROR_INVALID_PARAMETER},
        {"a frame cut short", true, set_frame.substr(0, set_frame.size() - 3), -1},
        {"a header cut short", true, "\x10\x00"s, -1},
        {"a first request that is not HELLO", false, set_frame, reg::ERROR_INVALID_PARAMETER},
        {"HELLO with another magic number", false, wire::frame(bad_magic.payload()),
         reg::ERROR_INVALID_PARAMETER},
        {"HELLO of an unknown version", false, wire::frame(bad_version.payload()),
         reg::ERROR_INVALID_PARAMETER},
    };
    // Each case gets its own service, because every one of these streams ends the service.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Service s(file);
        if (c.hello_first) {
            ASSERT_TRUE(s.hello());
        }
        // The result is ignored because the service may stop reading part-way. Closing the input
        // afterwards makes sure the service reaches end of stream.
        s.send_bytes(c.bytes);
        s.close_input();
        EXPECT_EQ(s.code(), c.answer);
        // A second read shows the service wrote nothing after its one answer. Exit status 1 marks
        // a stream it could not go on reading.
        EXPECT_EQ(s.code(), -1); // and nothing more
        EXPECT_EQ(s.finish(), 1);
        EXPECT_EQ(contents(), before);
    }
}

// Random bytes, before and after HELLO, and random payloads in well-formed frames.
TEST_F(ServeTest, RandomInputNeverCrashesTheServiceNorWrites) {
    // A fixed seed makes every run send the same bytes, so a failing round can be repeated.
    std::mt19937 rng(20261213);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Service s(file);
        // Odd rounds complete the handshake first, so the random bytes reach request parsing as
        // well as the HELLO check.
        if (round % 2) {
            ASSERT_TRUE(s.hello());
        }
        s.send_bytes(random_bytes(rng, 16 + rng() % 4096));
        s.close_input();
        // Reads every answer until output ends, so the service never blocks writing into a full
        // pipe before finish() waits for it.
        while (s.code() != -1) {
        }
        int status = s.finish();
        EXPECT_TRUE(status == 0 || status == 1) << status;
    }
    Service s(file);
    ASSERT_TRUE(s.hello());
    // Every well-framed payload must get an answer. On a -1 the loop stops rather than waiting 20
    // s for each remaining request.
    for (int i = 0; i < 300; ++i) {
        std::string payload = random_bytes(rng, rng() % 64);
        ASSERT_TRUE(s.send_bytes(wire::frame(payload)));
        int32_t code = s.code();
        EXPECT_NE(code, -1) << "no answer to a well-framed request";
        if (code == -1) break;
    }
    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(contents(), before);
}

// Names with zero bytes, backslashes and shell syntax are names: looked up, never run.
TEST_F(ServeTest, NamesAreOnlyNames) {
    // This file can appear only if some name was handed to a shell.
    std::string marker = (dir / "ran").string();
    const std::string names[] = {"a\0b"s,
                                 "SOFTWARE\\\\Arvel\\..\\..",
                                 "$(touch " + marker + ")",
                                 "`touch " + marker + "`",
                                 "; touch " + marker,
                                 std::string(70000, '\\')};
    Service s(file);
    ASSERT_TRUE(s.hello());
    for (const auto& name : names) {
        wire::Writer open, query, del;
        open.u8(wire::OPEN_KEY).i64(1).str(name).u8(0);
        query.u8(wire::QUERY_VALUE).i64(1).str(name);
        del.u8(wire::DELETE_KEY).i64(1).str(name).u8(1);
        ASSERT_TRUE(s.send(open));
        int32_t opened = s.code();
        // Opening is allowed to succeed, since a path like the `..` one may still resolve to a
        // real key.
        EXPECT_TRUE(opened == reg::ERROR_FILE_NOT_FOUND || opened == reg::ERROR_SUCCESS) << opened;
        ASSERT_TRUE(s.send(query));
        EXPECT_EQ(s.code(), reg::ERROR_FILE_NOT_FOUND);
        ASSERT_TRUE(s.send(del));
        int32_t deleted = s.code();
        // The delete asks for something the file does not hold, so it answers either "not found"
        // or "access denied".
        EXPECT_TRUE(deleted == reg::ERROR_FILE_NOT_FOUND || deleted == reg::ERROR_ACCESS_DENIED) << deleted;
    }
    // A value named with a zero byte and backslashes is stored under exactly that name when asked.
    ASSERT_TRUE(s.send(set_request("x\0y\\z"s, "$(touch " + marker + ")")));
    EXPECT_EQ(s.code(), reg::ERROR_SUCCESS);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_FALSE(fs::exists(marker));
    reg::Key root;
    ASSERT_EQ(reg::open_registry_file(file, root), reg::ERROR_SUCCESS);
    std::string value;
    // The value is read back through the library with the same zero byte and backslash, and its
    // data is the unrun command text.
    ASSERT_EQ(reg::query_string(root, "x\0y\\z"s, value), reg::ERROR_SUCCESS);
    EXPECT_EQ(value, "$(touch " + marker + ")");
}

// A transaction the client never ends is rolled back; only one is open at a time.
TEST_F(ServeTest, AnUnfinishedTransactionIsRolledBack) {
    Service s(file);
    ASSERT_TRUE(s.hello());
    ASSERT_TRUE(s.send(wire::Writer().u8(wire::BEGIN)));
    EXPECT_EQ(s.code(), reg::ERROR_SUCCESS);
    // A second BEGIN while one transaction is open is refused, and the open transaction goes on.
    ASSERT_TRUE(s.send(wire::Writer().u8(wire::BEGIN)));
    EXPECT_EQ(s.code(), reg::ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(s.send(set_request("Planted", "x")));
    EXPECT_EQ(s.code(), reg::ERROR_SUCCESS);
    // Exit status 1 because input ended inside the transaction. `before` is unchanged, so the SET
    // that succeeded was rolled back.
    EXPECT_EQ(s.finish(), 1); // the input ended inside the transaction
    EXPECT_EQ(contents(), before);

    // END with a failing body's code rolls back too, and the service goes on.
    Service t(file);
    ASSERT_TRUE(t.hello());
    ASSERT_TRUE(t.send(wire::Writer().u8(wire::BEGIN)));
    EXPECT_EQ(t.code(), reg::ERROR_SUCCESS);
    ASSERT_TRUE(t.send(set_request("Planted", "x")));
    EXPECT_EQ(t.code(), reg::ERROR_SUCCESS);
    // END carries the body's code. The service answers with that same code and discards the SET
    // made inside the transaction.
    ASSERT_TRUE(t.send(wire::Writer().u8(wire::END).i32(reg::ERROR_ACCESS_DENIED)));
    EXPECT_EQ(t.code(), reg::ERROR_ACCESS_DENIED);
    ASSERT_TRUE(t.send(wire::Writer().u8(wire::QUERY_VALUE).i64(1).str("Planted")));
    EXPECT_EQ(t.code(), reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(contents(), before);
}

// Asked not to create its registry file, the service answers that it is missing and leaves none behind.
TEST_F(ServeTest, AMissingFileIsNotCreatedUnlessAsked) {
    std::string missing = (dir / "missing.db").string();
    Service s(missing);
    wire::Writer w;
    // The last byte is 0, asking the service not to create its file.
    w.u8(wire::HELLO).u32(wire::MAGIC).u32(wire::VERSION).u8(0);
    ASSERT_TRUE(s.send(w));
    auto a = s.answer();
    ASSERT_TRUE(a);
    wire::Reader r(*a);
    EXPECT_EQ(r.i32(), reg::ERROR_FILE_NOT_FOUND);
    // Skips the u32, u32 and i64 fields of the answer to reach the string, which names the file
    // that was looked for.
    r.u32();
    r.u32();
    r.i64();
    EXPECT_EQ(r.str(), missing);
    EXPECT_EQ(s.finish(), 0);
    // Asked not to create the file, the service left nothing at that path.
    EXPECT_FALSE(fs::exists(missing));
}

} // namespace
