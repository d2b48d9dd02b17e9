// remote_store.cpp -- another machine's registry, reached through a remote shell (ssh).
//
// One connection is one child process (the remote shell) whose standard input and output are our end
// of a socket pair; its standard error comes back on a pipe and is kept for messages. Every call is one
// request and one answer. A connection that cannot be made, that the far side ends, that breaks the
// protocol or that stays silent past the time-out is lost for good: the child is ended and every call
// answers RPC_S_SERVER_UNAVAILABLE from then on.
#include "remote.h"
#include "remote_protocol.h"
#include "store.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

extern char** environ;

namespace portico::registry {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int DEFAULT_TIMEOUT_MS = 30000;
constexpr size_t SHELL_SAID_LIMIT = 2048; // the tail of the remote shell's standard error that is kept

int remote_timeout_ms() {
    if (const char* t = std::getenv("PORTICO_REMOTE_TIMEOUT_MS")) {
        int ms = std::atoi(t);
        if (ms > 0) return ms;
    }
    return DEFAULT_TIMEOUT_MS;
}

// A descriptor at 3 or above, so that the child's dup2 onto 0, 1 or 2 never meets itself.
int above_std(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// The remote shell process and our ends of its standard streams.
class Connection {
  public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { end(false); }

    // Starts `args`; false when it cannot be started.
    bool start(const std::vector<std::string>& args) {
        int pair[2], err_pipe[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        if (pipe2(err_pipe, O_CLOEXEC) != 0) {
            close(pair[0]);
            close(pair[1]);
            return false;
        }
        int mine = above_std(pair[0]), theirs = above_std(pair[1]);
        int err_read = above_std(err_pipe[0]), err_write = above_std(err_pipe[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs, 0);
        posix_spawn_file_actions_adddup2(&actions, theirs, 1);
        posix_spawn_file_actions_adddup2(&actions, err_write, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(theirs);
        close(err_write);
        if (rc != 0 || mine < 0 || err_read < 0) {
            pid_ = -1;
            if (mine >= 0) close(mine);
            if (err_read >= 0) close(err_read);
            shell_said_ = std::string("cannot start ") + args[0] + ": " + std::strerror(rc ? rc : errno);
            return false;
        }
        sock_ = mine;
        err_ = err_read;
        fcntl(sock_, F_SETFL, fcntl(sock_, F_GETFL) | O_NONBLOCK);
        fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    // Sends one request and reads its answer within the time-out; false when the connection is lost.
    bool exchange(std::string_view payload, std::string& answer) {
        if (sock_ < 0) return false;
        auto deadline = Clock::now() + std::chrono::milliseconds(remote_timeout_ms());
        std::string out = wire::frame(payload);
        if (!send_all(out, deadline)) return lose();
        std::string header;
        if (!receive(header, 4, deadline)) return lose();
        uint32_t length = wire::Reader(header).u32();
        if (length > wire::MAX_FRAME) return lose();
        answer.clear();
        if (!receive(answer, length, deadline)) return lose();
        return true;
    }

    bool alive() const { return sock_ >= 0; }

    // The tail of what the remote shell wrote on its standard error, without a last line end.
    std::string shell_said() {
        drain_errors();
        std::string s = shell_said_;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }

    // Ends the connection: a clean end lets the far side see the end of its input and leave by itself.
    void end(bool lost) {
        if (sock_ >= 0) {
            if (!lost) shutdown(sock_, SHUT_WR);
            drain_errors();
        }
        if (pid_ > 0) {
            if (lost) kill(pid_, SIGTERM);
            if (!reap(std::chrono::milliseconds(lost ? 1000 : 3000))) {
                kill(pid_, SIGKILL);
                reap(std::chrono::milliseconds(5000));
            }
            pid_ = -1;
        }
        if (sock_ >= 0) close(sock_);
        if (err_ >= 0) close(err_);
        sock_ = err_ = -1;
    }

  private:
    bool lose() {
        end(true);
        return false;
    }

    bool reap(std::chrono::milliseconds within) {
        auto deadline = Clock::now() + within;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) return true; // ended, or reaped by someone else
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void drain_errors() {
        if (err_ < 0) return;
        char buf[1024];
        for (;;) {
            ssize_t n = read(err_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            shell_said_.append(buf, static_cast<size_t>(n));
            if (shell_said_.size() > SHELL_SAID_LIMIT)
                shell_said_.erase(0, shell_said_.size() - SHELL_SAID_LIMIT);
        }
    }

    // Waits until the socket is ready for `events` (the error pipe is read meanwhile); false at the
    // deadline or when the socket is hung up with nothing left to read.
    bool wait_for(short events, Clock::time_point deadline) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fds[2] = {{sock_, events, 0}, {err_, POLLIN, 0}};
            int n = poll(fds, err_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (n < 0 && errno != EINTR) return false;
            if (n <= 0) continue;
            if (err_ >= 0 && fds[1].revents) {
                drain_errors();
                if (fds[1].revents & (POLLHUP | POLLERR)) {
                    // The shell closed its standard error: it is ending; the socket will tell.
                    close(err_);
                    err_ = -1;
                }
            }
            if (fds[0].revents & (events | POLLHUP | POLLERR)) return true;
        }
    }

    bool send_all(std::string_view data, Clock::time_point deadline) {
        while (!data.empty()) {
            ssize_t n = send(sock_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n > 0) {
                data.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait_for(POLLOUT, deadline)) return false;
                continue;
            }
            return false;
        }
        return true;
    }

    bool receive(std::string& into, size_t want, Clock::time_point deadline) {
        into.reserve(into.size() + want);
        char buf[65536];
        while (want > 0) {
            ssize_t n = recv(sock_, buf, std::min(want, sizeof buf), 0);
            if (n > 0) {
                into.append(buf, static_cast<size_t>(n));
                want -= static_cast<size_t>(n);
                continue;
            }
            if (n == 0) return false; // the far side ended
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait_for(POLLIN, deadline)) return false;
                continue;
            }
            return false;
        }
        return true;
    }

    pid_t pid_ = -1;
    int sock_ = -1;
    int err_ = -1;
    std::string shell_said_;
};

// An enumeration batch kept for the calls that continue it.
struct EnumBatch {
    bool valid = false;
    bool of_values = false;
    int64_t key = 0;
    uint32_t first = 0;
    bool at_end = false;
    uint32_t asked = 0; // entries asked of the far side
    std::vector<std::string> names;
    std::vector<Value> values;
    size_t size() const { return of_values ? values.size() : names.size(); }
};

class RemoteStore final : public Store {
  public:
    RemoteStore(std::unique_ptr<Connection> connection, int64_t root)
        : connection_(std::move(connection)), root_(root) {}

    int64_t root() const override { return root_; }

    int32_t open_key(int64_t parent, std::string_view sub_key, bool create, int64_t& id,
                     std::string& stored_path) override {
        wire::Writer w;
        w.u8(wire::OPEN_KEY).i64(parent).str(sub_key).u8(create ? 1 : 0);
        return call(w, create, [&](wire::Reader& r) {
            id = r.i64();
            stored_path = std::string(r.str());
        });
    }

    int32_t delete_key(int64_t parent, std::string_view sub_key, bool tree) override {
        wire::Writer w;
        w.u8(wire::DELETE_KEY).i64(parent).str(sub_key).u8(tree ? 1 : 0);
        return call(w, true, nullptr);
    }

    int32_t query_value(int64_t key, std::string_view name, uint32_t& type, std::string& data) override {
        wire::Writer w;
        w.u8(wire::QUERY_VALUE).i64(key).str(name);
        return call(w, false, [&](wire::Reader& r) {
            type = r.u32();
            data = std::string(r.str());
        });
    }

    int32_t set_value(int64_t key, std::string_view name, uint32_t type, std::string_view data) override {
        wire::Writer w;
        w.u8(wire::SET_VALUE).i64(key).str(name).u32(type).str(data);
        return call(w, true, nullptr);
    }

    int32_t delete_value(int64_t key, std::string_view name) override {
        wire::Writer w;
        w.u8(wire::DELETE_VALUE).i64(key).str(name);
        return call(w, true, nullptr);
    }

    int32_t enum_keys(int64_t key, uint32_t first, uint32_t count, std::vector<std::string>& names,
                      bool& at_end) override {
        std::lock_guard guard(lock_);
        if (int32_t err = fill_batch(false, key, first, count); err != ERROR_SUCCESS) return err;
        size_t from = first - batch_.first;
        size_t n = std::min<size_t>(count, batch_.names.size() - from);
        names.assign(batch_.names.begin() + from, batch_.names.begin() + from + n);
        at_end = batch_.at_end && from + n == batch_.names.size();
        return ERROR_SUCCESS;
    }

    int32_t enum_values(int64_t key, uint32_t first, uint32_t count, std::vector<Value>& values,
                        bool& at_end) override {
        std::lock_guard guard(lock_);
        if (int32_t err = fill_batch(true, key, first, count); err != ERROR_SUCCESS) return err;
        size_t from = first - batch_.first;
        size_t n = std::min<size_t>(count, batch_.values.size() - from);
        values.assign(batch_.values.begin() + from, batch_.values.begin() + from + n);
        at_end = batch_.at_end && from + n == batch_.values.size();
        return ERROR_SUCCESS;
    }

    // The far side begins a transaction and keeps it while `body` runs here; this connection is ours
    // alone meanwhile. A lost connection leaves nothing written: the far side rolls back at its end.
    int32_t write_together(const std::function<int32_t()>& body) override {
        std::lock_guard guard(lock_);
        if (together_ > 0) return body();
        wire::Writer begin;
        begin.u8(wire::BEGIN);
        if (int32_t err = call(begin, true, nullptr); err != ERROR_SUCCESS) return err;
        ++together_;
        int32_t result;
        try {
            result = body();
        } catch (...) {
            --together_;
            wire::Writer end;
            end.u8(wire::END).i32(ERROR_INVALID_PARAMETER);
            call(end, true, nullptr);
            throw;
        }
        --together_;
        wire::Writer end;
        end.u8(wire::END).i32(result);
        int32_t committed = call(end, true, nullptr);
        return result != ERROR_SUCCESS ? result : committed;
    }

  private:
    // Sends one request and reads what its answer carries after a success code.
    template <class Read>
    int32_t call(const wire::Writer& request, bool writes, Read&& read) {
        std::lock_guard guard(lock_);
        if (writes) batch_.valid = false;
        if (request.size() + 4 > wire::MAX_FRAME) return ERROR_INVALID_PARAMETER;
        std::string answer;
        if (!connection_->exchange(request.payload(), answer)) return RPC_S_SERVER_UNAVAILABLE;
        wire::Reader r(answer);
        int32_t code = r.i32();
        if (r.failed()) return lose();
        if (code != ERROR_SUCCESS) return code;
        if constexpr (!std::is_same_v<std::decay_t<Read>, std::nullptr_t>) read(r);
        if (!r.done()) return lose();
        return ERROR_SUCCESS;
    }

    // An answer that does not follow the protocol: the far side is not to be trusted any further.
    int32_t lose() {
        connection_->end(true);
        return RPC_S_SERVER_UNAVAILABLE;
    }

    // Makes batch_ hold index `first` of the key's sub-keys or values: a call that continues the
    // enumeration of the batch it holds is answered from it; any other asks the far side for a new
    // batch from `first` on. Batches start small (a loop that deletes entry 0 and enumerates again
    // fetches little each time) and double while an enumeration goes on. A change made through this
    // connection drops the batch.
    int32_t fill_batch(bool of_values, int64_t key, uint32_t first, uint32_t count) {
        bool same = batch_.valid && batch_.of_values == of_values && batch_.key == key;
        if (same && first > batch_.first && first - batch_.first <= batch_.size()) {
            if (first - batch_.first < batch_.size()) return ERROR_SUCCESS;
            if (batch_.at_end) return ERROR_NO_MORE_ITEMS;
        }
        uint32_t ask = wire::ENUM_FIRST_BATCH;
        if (same && first == batch_.first + batch_.size()) ask = std::min(wire::ENUM_BATCH, 2 * batch_.asked);
        ask = std::max(ask, count);
        batch_.valid = false;
        EnumBatch batch;
        batch.of_values = of_values;
        batch.key = key;
        batch.first = first;
        batch.asked = ask;
        wire::Writer w;
        w.u8(of_values ? wire::ENUM_VALUES : wire::ENUM_KEYS).i64(key).u32(first).u32(ask);
        int32_t err = call(w, false, [&](wire::Reader& r) {
            batch.at_end = r.u8() != 0;
            uint32_t n = r.u32();
            for (uint32_t i = 0; i < n && !r.failed(); ++i) {
                if (of_values) {
                    Value v;
                    v.name = std::string(r.str());
                    v.type = r.u32();
                    v.data = std::string(r.str());
                    batch.values.push_back(std::move(v));
                } else {
                    batch.names.emplace_back(r.str());
                }
            }
        });
        if (err != ERROR_SUCCESS) return err;
        if (batch.size() == 0) return lose(); // a success names at least one entry
        batch.valid = true;
        batch_ = std::move(batch);
        return ERROR_SUCCESS;
    }

    std::recursive_mutex lock_; // one request at a time; held through a whole write_together
    std::unique_ptr<Connection> connection_;
    int64_t root_;
    int together_ = 0;
    EnumBatch batch_;
};

} // namespace

int32_t connect_remote_registry(std::string_view machine, const RemoteOptions& options, Key& root,
                                RemoteReport* report) {
    MachineName name;
    if (!parse_machine_name(machine, name)) return ERROR_INVALID_PARAMETER;
    auto connection = std::make_unique<Connection>();
    auto finish = [&](int32_t code) {
        if (report) report->shell_said = connection->shell_said();
        return code;
    };
    if (!connection->start(remote_command_line(name))) return finish(RPC_S_SERVER_UNAVAILABLE);
    wire::Writer hello;
    hello.u8(wire::HELLO).u32(wire::MAGIC).u32(wire::VERSION).u8(options.create_file ? 1 : 0);
    std::string answer;
    if (!connection->exchange(hello.payload(), answer)) return finish(RPC_S_SERVER_UNAVAILABLE);
    wire::Reader r(answer);
    int32_t code = r.i32();
    uint32_t magic = r.u32();
    r.u32(); // the far side's version: 1 is the only one yet
    int64_t root_id = r.i64();
    std::string far_file(r.str());
    if (!r.done()) {
        // Not our service at all, or one that refused the greeting outright.
        connection->end(true);
        return finish(code != ERROR_SUCCESS && r.failed() && answer.size() == 4 ? code
                                                                                : RPC_S_SERVER_UNAVAILABLE);
    }
    if (magic != wire::MAGIC) {
        connection->end(true);
        return finish(RPC_S_SERVER_UNAVAILABLE);
    }
    if (report) report->far_file = far_file;
    if (code != ERROR_SUCCESS) {
        connection->end(false);
        return finish(code);
    }
    finish(ERROR_SUCCESS);
    open_root_key(std::make_shared<RemoteStore>(std::move(connection), root_id), root);
    return ERROR_SUCCESS;
}

} // namespace portico::registry
