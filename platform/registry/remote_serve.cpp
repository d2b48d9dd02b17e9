// remote_serve.cpp -- `portico-reg serve`: this machine's registry for a client at the other end of a
// remote shell.
//
// Requests come on one descriptor, answers go to another, one answer per request in order. The service
// only does what a well-formed request asks of the registry: it names no program, no file and no
// command of its own, and a request it cannot read changes nothing. A frame that is not complete or
// whose length is out of bounds ends the service (its stream can no longer be trusted); a frame whose
// fields do not fit its operation gets ERROR_INVALID_PARAMETER and the service goes on. A transaction
// left open at the end of input is rolled back.
#include "database.h"
#include "remote.h"
#include "remote_protocol.h"
#include "store.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace portico::registry {

namespace {

// Most entries one enumeration request may ask for, and values read from the store at once.
constexpr uint32_t ENUM_MOST = 4096;
constexpr uint32_t VALUE_CHUNK = 32;
// A transaction whose client stays silent this long is given up, so that the registry file is not
// held locked for a client that went away without its connection noticing.
constexpr int TRANSACTION_IDLE_MS = 120000;

enum class Next { Frame, End, Broken };

class Service {
  public:
    Service(int in, int out) : in_(in), out_(out) {}

    int run() {
        std::string request;
        Next next = read_frame(request, -1);
        if (next == Next::End) return 0;
        if (next == Next::Broken) return 1;
        if (!greet(request)) return 1;
        if (!store_) return 0; // the registry could not be opened; the client was told why
        for (;;) {
            next = read_frame(request, -1);
            if (next == Next::End) return 0;
            if (next == Next::Broken) return 1;
            if (!handle(request)) return 1;
        }
    }

  private:
    // Reads one frame; waits at most `idle_ms` for it to begin (-1: no limit).
    Next read_frame(std::string& payload, int idle_ms) {
        if (idle_ms >= 0) {
            pollfd p{in_, POLLIN, 0};
            int n;
            while ((n = poll(&p, 1, idle_ms)) < 0 && errno == EINTR) {
            }
            if (n == 0) return Next::Broken;
        }
        std::string header;
        int got = read_exactly(header, 4);
        if (got == 0) return Next::End;
        if (got < 0) return Next::Broken;
        uint32_t length = wire::Reader(header).u32();
        if (length > wire::MAX_FRAME) {
            // Say why before leaving; the stream's framing is lost.
            answer_code(ERROR_INVALID_PARAMETER);
            return Next::Broken;
        }
        payload.clear();
        if (length > 0 && read_exactly(payload, length) <= 0) return Next::Broken;
        return Next::Frame;
    }

    // Reads `n` bytes: 1 when all came, 0 at the end of input before the first, -1 otherwise.
    int read_exactly(std::string& into, size_t n) {
        size_t got = 0;
        char buf[65536];
        while (got < n) {
            ssize_t r = read(in_, buf, std::min(sizeof buf, n - got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return got == 0 && r == 0 ? 0 : -1;
            into.append(buf, static_cast<size_t>(r));
            got += static_cast<size_t>(r);
        }
        return 1;
    }

    bool send(const wire::Writer& answer) {
        std::string out = wire::frame(answer.payload());
        std::string_view rest = out;
        while (!rest.empty()) {
            ssize_t n = write(out_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            rest.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    bool answer_code(int32_t code) {
        wire::Writer w;
        w.i32(code);
        return send(w);
    }

    // The first request: HELLO, then the registry file is opened.
    bool greet(const std::string& request) {
        wire::Reader r(request);
        uint8_t op = r.u8();
        uint32_t magic = r.u32(), version = r.u32();
        bool create = r.u8() != 0;
        if (!r.done() || op != wire::HELLO || magic != wire::MAGIC || version != wire::VERSION) {
            answer_code(ERROR_INVALID_PARAMETER);
            return false;
        }
        std::string file = registry_file_path();
        int32_t code = ERROR_SUCCESS;
        struct stat st {};
        bool database = is_database_uri(file);
        if (!database && !create && ::stat(file.c_str(), &st) != 0 && errno == ENOENT) {
            code = ERROR_FILE_NOT_FOUND;
        } else {
            // This machine's registry may be a database that several machines share.
            std::unique_ptr<Store> keys;
            std::string why;
            code = database ? open_database_store(file, keys, why) : open_file_store(file, keys);
            if (code == ERROR_SUCCESS) store_ = with_system_keys(std::move(keys));
        }
        wire::Writer w;
        w.i32(code)
            .u32(wire::MAGIC)
            .u32(wire::VERSION)
            .i64(store_ ? store_->root() : 0)
            .str(printable_location(file));
        return send(w);
    }

    // Answers one request; false when the service must end.
    bool handle(const std::string& request) {
        wire::Reader r(request);
        uint8_t op = r.u8();
        if (op == wire::BEGIN) return r.done() ? transaction() : answer_code(ERROR_INVALID_PARAMETER);
        if (op == wire::END) return answer_code(ERROR_INVALID_PARAMETER); // no transaction is open
        wire::Writer w;
        int32_t code = perform(op, r, w);
        if (code != ERROR_SUCCESS) return answer_code(code);
        return send(w);
    }

    // Runs one registry operation; on success `w` holds the whole answer.
    int32_t perform(uint8_t op, wire::Reader& r, wire::Writer& w) {
        switch (op) {
        case wire::OPEN_KEY: {
            int64_t parent = r.i64();
            std::string_view sub_key = r.str();
            bool create = r.u8() != 0;
            if (!r.done()) return ERROR_INVALID_PARAMETER;
            int64_t id = 0;
            std::string stored;
            if (int32_t err = store_->open_key(parent, sub_key, create, id, stored); err != ERROR_SUCCESS)
                return err;
            w.i32(ERROR_SUCCESS).i64(id).str(stored);
            return ERROR_SUCCESS;
        }
        case wire::DELETE_KEY: {
            int64_t parent = r.i64();
            std::string_view sub_key = r.str();
            bool tree = r.u8() != 0;
            if (!r.done()) return ERROR_INVALID_PARAMETER;
            if (int32_t err = store_->delete_key(parent, sub_key, tree); err != ERROR_SUCCESS) return err;
            w.i32(ERROR_SUCCESS);
            return ERROR_SUCCESS;
        }
        case wire::QUERY_VALUE: {
            int64_t key = r.i64();
            std::string_view name = r.str();
            if (!r.done()) return ERROR_INVALID_PARAMETER;
            uint32_t type = 0;
            std::string data;
            if (int32_t err = store_->query_value(key, name, type, data); err != ERROR_SUCCESS) return err;
            if (data.size() + 64 > wire::MAX_FRAME) return ERROR_CANTREAD; // too large to send
            w.i32(ERROR_SUCCESS).u32(type).str(data);
            return ERROR_SUCCESS;
        }
        case wire::SET_VALUE: {
            int64_t key = r.i64();
            std::string_view name = r.str();
            uint32_t type = r.u32();
            std::string_view data = r.str();
            if (!r.done()) return ERROR_INVALID_PARAMETER;
            if (int32_t err = store_->set_value(key, name, type, data); err != ERROR_SUCCESS) return err;
            w.i32(ERROR_SUCCESS);
            return ERROR_SUCCESS;
        }
        case wire::DELETE_VALUE: {
            int64_t key = r.i64();
            std::string_view name = r.str();
            if (!r.done()) return ERROR_INVALID_PARAMETER;
            if (int32_t err = store_->delete_value(key, name); err != ERROR_SUCCESS) return err;
            w.i32(ERROR_SUCCESS);
            return ERROR_SUCCESS;
        }
        case wire::ENUM_KEYS:
        case wire::ENUM_VALUES:
            return enumerate(op == wire::ENUM_VALUES, r, w);
        default:
            return ERROR_INVALID_PARAMETER;
        }
    }

    // An enumeration batch, cut short where its answer would grow past the budget.
    int32_t enumerate(bool values, wire::Reader& r, wire::Writer& w) {
        int64_t key = r.i64();
        uint32_t first = r.u32();
        uint32_t count = std::clamp<uint32_t>(r.u32(), 1, ENUM_MOST);
        if (!r.done()) return ERROR_INVALID_PARAMETER;
        bool at_end = false;
        wire::Writer items;
        uint32_t n = 0;
        count = std::min(count, std::max<uint32_t>(UINT32_MAX - first, 1)); // indexes stay in range
        if (values) {
            // Values are fetched a few at a time, so that large ones past the budget are never read.
            bool full = false;
            while (n < count && !full) {
                std::vector<Value> found;
                bool chunk_end = false;
                int32_t err =
                    store_->enum_values(key, first + n, std::min(VALUE_CHUNK, count - n), found, chunk_end);
                if (err == ERROR_NO_MORE_ITEMS && n > 0) {
                    at_end = true;
                    break;
                }
                if (err != ERROR_SUCCESS) return err;
                for (const auto& v : found) {
                    size_t size = v.name.size() + v.data.size() + 12;
                    if (n > 0 && items.size() + size > wire::ENUM_ANSWER_BUDGET) {
                        full = true;
                        break;
                    }
                    if (items.size() + size + 64 > wire::MAX_FRAME) return ERROR_CANTREAD;
                    items.str(v.name).u32(v.type).str(v.data);
                    ++n;
                }
                if (!full && chunk_end) {
                    at_end = true;
                    break;
                }
            }
        } else {
            std::vector<std::string> found;
            if (int32_t err = store_->enum_keys(key, first, count, found, at_end); err != ERROR_SUCCESS)
                return err;
            for (const auto& name : found) {
                if (n > 0 && items.size() + name.size() + 4 > wire::ENUM_ANSWER_BUDGET) break;
                if (items.size() + name.size() + 64 > wire::MAX_FRAME) return ERROR_CANTREAD;
                items.str(name);
                ++n;
            }
            at_end = at_end && n == found.size();
        }
        w.i32(ERROR_SUCCESS).u8(at_end ? 1 : 0).u32(n).raw(items.payload());
        return ERROR_SUCCESS;
    }

    // BEGIN: the requests up to END run in one transaction of the store. The transaction ends with
    // END's result, or is rolled back when the input ends, breaks or stays silent too long.
    bool transaction() {
        bool go_on = true;
        int32_t result = store_->write_together([&]() -> int32_t {
            if (!answer_code(ERROR_SUCCESS)) {
                go_on = false;
                return RPC_S_SERVER_UNAVAILABLE;
            }
            std::string request;
            for (;;) {
                Next next = read_frame(request, TRANSACTION_IDLE_MS);
                if (next != Next::Frame) {
                    go_on = false;
                    return RPC_S_SERVER_UNAVAILABLE;
                }
                wire::Reader r(request);
                uint8_t op = r.u8();
                if (op == wire::END) {
                    int32_t body = r.i32();
                    if (!r.done()) {
                        if (!answer_code(ERROR_INVALID_PARAMETER)) go_on = false;
                        if (!go_on) return RPC_S_SERVER_UNAVAILABLE;
                        continue;
                    }
                    return body; // anything but ERROR_SUCCESS rolls back
                }
                if (op == wire::BEGIN) { // one transaction at a time
                    if (!answer_code(ERROR_INVALID_PARAMETER)) {
                        go_on = false;
                        return RPC_S_SERVER_UNAVAILABLE;
                    }
                    continue;
                }
                if (!handle(request)) {
                    go_on = false;
                    return RPC_S_SERVER_UNAVAILABLE;
                }
            }
        });
        if (!go_on) return false;
        return answer_code(result); // BEGIN's failure, or END's outcome
    }

    int in_, out_;
    std::shared_ptr<Store> store_;
};

} // namespace

int serve_registry(int in, int out) {
    return Service(in, out).run();
}

} // namespace portico::registry
