// database_store.cpp -- HKEY_LOCAL_MACHINE kept in PostgreSQL, shared by every machine that names it.
//
// Layout (schema "portico"): `meta` holds one row (the schema version and the root key's id); `keys` the
// tree (id, parent, name, folded), `vals` the values of each key (key, seq, name, folded, type, data).
// Names are kept as bytes exactly as given; `folded` is the name with ASCII letters in lower case, so
// that names are unique per parent without regard to case and sub-keys sort as the file store sorts
// them (bytewise on the folded name). `seq` comes from one sequence and keeps creation order.
// Deleting a key cascades to everything below it.
//
// Concurrency: every change runs in one transaction that first locks the `meta` row, so writers from
// all machines take turns as they do on the file (BEGIN IMMEDIATE there), and under READ COMMITTED
// every statement after the lock sees every change committed before it. A read-modify-write inside
// write_together therefore never loses another writer's change, and no serialization failure can
// arise that would ask for the transaction to be run again. Reads outside a change take no lock.
//
// Connection: one per store, used by one thread at a time. A lost connection answers
// RPC_S_SERVER_UNAVAILABLE for the call that met it; the next call connects again. Key ids are the
// database's own and outlive connections. A process forked with an open connection never uses it: the
// child connects anew and leaves the parent's session alone.
#include "database.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace portico::registry {

namespace {

// Taken while the schema is created, so that two first users do not both create it.
constexpr int64_t SCHEMA_LOCK = 0x506f727469636f52; // "PorticoR"
constexpr int DEFAULT_LOCK_TIMEOUT_MS = 5000;

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string fold(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string be64(int64_t v) {
    std::string s(8, '\0');
    auto u = static_cast<uint64_t>(v);
    for (int i = 7; i >= 0; --i) {
        s[static_cast<size_t>(i)] = static_cast<char>(u & 0xFF);
        u >>= 8;
    }
    return s;
}

// A result that clears itself.
struct Result {
    PGresult* r = nullptr;
    explicit Result(PGresult* p = nullptr) : r(p) {}
    ~Result() { PQclear(r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
    Result& operator=(Result&& o) noexcept {
        std::swap(r, o.r);
        return *this;
    }

    int rows() const { return PQntuples(r); }
    std::string bytes(int row, int col) const {
        return std::string(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
    }
    // A bigint column in binary form.
    int64_t int64(int row, int col) const {
        if (PQgetlength(r, row, col) != 8) return 0;
        const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col));
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | p[i];
        return static_cast<int64_t>(v);
    }
};

// Parameters of one statement, all sent in binary: bigints as 8 bytes, byte strings as they are.
class Params {
  public:
    Params& add(int64_t v) { return add_bytes(be64(v)); }
    Params& add_bytes(std::string_view v) {
        values_.emplace_back(v);
        return *this;
    }
    int count() const { return static_cast<int>(values_.size()); }
    void fill(std::vector<const char*>& ptrs, std::vector<int>& lengths, std::vector<int>& formats) const {
        for (const auto& v : values_) {
            ptrs.push_back(v.data());
            lengths.push_back(static_cast<int>(v.size()));
            formats.push_back(1);
        }
    }

  private:
    std::vector<std::string> values_;
};

// The statements, prepared once per connection under their index.
enum Stmt : size_t {
    CHECK_KEY,
    FIND_CHILD,
    INSERT_KEY,
    HAS_CHILD,
    DELETE_KEY,
    QUERY_VALUE,
    SET_VALUE,
    DELETE_VALUE,
    ENUM_KEYS,
    ENUM_VALUES,
    LOCK_WRITERS,
    STATEMENT_COUNT
};

constexpr std::array<const char*, STATEMENT_COUNT> STATEMENTS = {
    "SELECT 1 FROM portico.keys WHERE id = $1::bigint",
    "SELECT id, name FROM portico.keys WHERE parent = $1::bigint AND folded = $2::bytea",
    "INSERT INTO portico.keys(parent, name, folded) VALUES ($1::bigint, $2::bytea, $3::bytea) RETURNING id",
    "SELECT 1 FROM portico.keys WHERE parent = $1::bigint LIMIT 1",
    "DELETE FROM portico.keys WHERE id = $1::bigint",
    "SELECT type, data FROM portico.vals WHERE key = $1::bigint AND folded = $2::bytea",
    "INSERT INTO portico.vals(key, seq, name, folded, type, data) VALUES ($1::bigint,"
    " nextval('portico.vals_seq'), $2::bytea, $3::bytea, $4::bigint, $5::bytea)"
    " ON CONFLICT (key, folded) DO UPDATE SET type = EXCLUDED.type, data = EXCLUDED.data",
    "DELETE FROM portico.vals WHERE key = $1::bigint AND folded = $2::bytea",
    "SELECT name FROM portico.keys WHERE parent = $1::bigint ORDER BY folded LIMIT $2::bigint OFFSET "
    "$3::bigint",
    "SELECT name, type, data FROM portico.vals WHERE key = $1::bigint ORDER BY seq"
    " LIMIT $2::bigint OFFSET $3::bigint",
    "SELECT version FROM portico.meta FOR UPDATE",
};

const char* const SCHEMA =
    "CREATE SCHEMA IF NOT EXISTS portico;"
    "CREATE TABLE portico.meta(one boolean PRIMARY KEY DEFAULT true CHECK (one),"
    " version integer NOT NULL, root bigint NOT NULL);"
    "CREATE TABLE portico.keys(id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " parent bigint REFERENCES portico.keys(id) ON DELETE CASCADE,"
    " name bytea NOT NULL, folded bytea NOT NULL, UNIQUE (parent, folded));"
    "CREATE TABLE portico.vals(key bigint NOT NULL REFERENCES portico.keys(id) ON DELETE CASCADE,"
    " seq bigint NOT NULL, name bytea NOT NULL, folded bytea NOT NULL, type bigint NOT NULL,"
    " data bytea NOT NULL, PRIMARY KEY (key, folded));"
    "CREATE INDEX vals_by_seq ON portico.vals(key, seq);"
    "CREATE SEQUENCE portico.vals_seq;";

// The Win32 code for a failed statement. A connection that is gone, or going, is the server being
// unavailable; a writer waiting past the lock time-out is a busy registry.
int32_t map_failure(PGconn* conn, const PGresult* r) {
    if (!conn || PQstatus(conn) != CONNECTION_OK) return RPC_S_SERVER_UNAVAILABLE;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (!state) return RPC_S_SERVER_UNAVAILABLE; // no answer at all: the connection broke
    std::string_view s(state);
    if (s.starts_with("08") || s.starts_with("57P")) return RPC_S_SERVER_UNAVAILABLE;
    if (s == "55P03" || s == "57014" || s == "40001" || s == "40P01") return ERROR_BUSY;
    if (s == "23503") return ERROR_KEY_DELETED; // a row pointing at a key deleted meanwhile
    if (s == "42501" || s == "25006") return ERROR_ACCESS_DENIED;
    if (s.starts_with("53") || s.starts_with("58")) return ERROR_CANTWRITE;
    if (s == "42P01" || s == "3F000" || s == "42703") return ERROR_BADDB; // our tables are gone
    return ERROR_CANTREAD;
}

} // namespace

class DatabaseStore final : public Store {
  public:
    explicit DatabaseStore(std::string uri) : uri_(std::move(uri)) {}
    ~DatabaseStore() override { drop_connection(); }

    // Connects and checks (or creates) the schema; `why` tells a failure.
    int32_t connect(std::string& why);

    int64_t root() const override { return root_; }
    int32_t open_key(int64_t parent, std::string_view sub_key, bool create, int64_t& id,
                     std::string& stored_path) override;
    int32_t delete_key(int64_t parent, std::string_view sub_key, bool tree) override;
    int32_t query_value(int64_t key, std::string_view name, uint32_t& type, std::string& data) override;
    int32_t set_value(int64_t key, std::string_view name, uint32_t type, std::string_view data) override;
    int32_t delete_value(int64_t key, std::string_view name) override;
    int32_t enum_keys(int64_t key, uint32_t first, uint32_t count, std::vector<std::string>& names,
                      bool& at_end) override;
    int32_t enum_values(int64_t key, uint32_t first, uint32_t count, std::vector<Value>& values,
                        bool& at_end) override;
    int32_t write_together(const std::function<int32_t()>& body) override {
        return write([&]() -> int32_t {
            ++together_;
            struct Leave {
                int& depth;
                ~Leave() { --depth; }
            } leave{together_};
            return body();
        });
    }

  private:
    // Makes sure a usable connection is there (connecting again after a loss or a fork).
    int32_t ready() {
        if (conn_ && owner_ == getpid() && PQstatus(conn_) == CONNECTION_OK) return ERROR_SUCCESS;
        if (together_ > 0) return RPC_S_SERVER_UNAVAILABLE; // the transaction died with the connection
        std::string why;
        return connect(why);
    }

    void drop_connection() {
        // A forked child must not end its parent's session: it only forgets the connection.
        if (conn_ && owner_ == getpid()) PQfinish(conn_);
        conn_ = nullptr;
        prepared_.fill(false);
    }

    // Runs a prepared statement; `ok` is the status a success gives.
    int32_t run(Stmt which, const Params& params, Result& out, ExecStatusType ok = PGRES_TUPLES_OK) {
        if (!prepared_[which]) {
            Result p(PQprepare(conn_, ("s" + std::to_string(which)).c_str(), STATEMENTS[which], 0, nullptr));
            if (PQresultStatus(p.r) != PGRES_COMMAND_OK) return fail(p.r);
            prepared_[which] = true;
        }
        std::vector<const char*> ptrs;
        std::vector<int> lengths, formats;
        params.fill(ptrs, lengths, formats);
        out = Result(PQexecPrepared(conn_, ("s" + std::to_string(which)).c_str(), params.count(), ptrs.data(),
                                    lengths.data(), formats.data(), 1));
        if (PQresultStatus(out.r) != ok) return fail(out.r);
        return ERROR_SUCCESS;
    }

    int32_t exec(const char* sql) {
        Result r(PQexec(conn_, sql));
        if (PQresultStatus(r.r) != PGRES_COMMAND_OK && PQresultStatus(r.r) != PGRES_TUPLES_OK)
            return fail(r.r);
        return ERROR_SUCCESS;
    }

    int32_t fail(const PGresult* r) {
        int32_t err = map_failure(conn_, r);
        if (err == RPC_S_SERVER_UNAVAILABLE) drop_connection();
        return err;
    }

    // Runs `body`, which only reads. A connection found broken by its first use (the server restarted
    // since the last call) is made again and the body runs once more: nothing was changed.
    template <class F>
    int32_t read(F&& body) {
        std::lock_guard guard(lock_);
        bool was_connected = conn_ != nullptr;
        int32_t err = ready();
        if (err == ERROR_SUCCESS) err = body();
        if (err == RPC_S_SERVER_UNAVAILABLE && was_connected && together_ == 0 && ready() == ERROR_SUCCESS)
            err = body();
        return err;
    }

    // Runs `body` as one change: locks out other writers, commits when it answers ERROR_SUCCESS.
    template <class F>
    int32_t write(F&& body) {
        std::lock_guard guard(lock_);
        if (together_ > 0) return body();
        if (int32_t err = ready(); err != ERROR_SUCCESS) return err;
        if (int32_t err = exec("BEGIN"); err != ERROR_SUCCESS) {
            // A connection that broke since its last use: nothing is begun yet, so connect again.
            if (err != RPC_S_SERVER_UNAVAILABLE || ready() != ERROR_SUCCESS) return err;
            if (err = exec("BEGIN"); err != ERROR_SUCCESS) return err;
        }
        Result lock;
        if (int32_t err = run(LOCK_WRITERS, Params{}, lock); err != ERROR_SUCCESS) {
            if (conn_) exec("ROLLBACK");
            return err;
        }
        int32_t err;
        try {
            err = body();
        } catch (...) {
            if (conn_) exec("ROLLBACK");
            throw;
        }
        if (err == ERROR_SUCCESS && conn_) err = exec("COMMIT");
        if (err != ERROR_SUCCESS && conn_) exec("ROLLBACK");
        if (!conn_ && err == ERROR_SUCCESS) err = RPC_S_SERVER_UNAVAILABLE;
        return err;
    }

    int32_t check_key(int64_t id) {
        Result r;
        if (int32_t err = run(CHECK_KEY, Params().add(id), r); err != ERROR_SUCCESS) return err;
        return r.rows() > 0 ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }

    int32_t find_child(int64_t parent, std::string_view name, int64_t& id, std::string& stored) {
        Result r;
        if (int32_t err = run(FIND_CHILD, Params().add(parent).add_bytes(fold(name)), r);
            err != ERROR_SUCCESS)
            return err;
        if (r.rows() == 0) return ERROR_FILE_NOT_FOUND;
        id = r.int64(0, 0);
        stored = r.bytes(0, 1);
        return ERROR_SUCCESS;
    }

    int32_t create_schema(std::string& why);

    std::string uri_;
    PGconn* conn_ = nullptr;
    pid_t owner_ = 0;
    int64_t root_ = 0;
    int together_ = 0; // depth of write_together on the thread holding lock_
    std::array<bool, STATEMENT_COUNT> prepared_{};
    std::recursive_mutex lock_;
};

int32_t DatabaseStore::connect(std::string& why) {
    drop_connection();
    // Defaults that the URI's own parameters override: nothing waits forever on a silent network.
    const char* keywords[] = {"connect_timeout",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "fallback_application_name",
                              "dbname",
                              nullptr};
    const char* values[] = {"10", "30", "10", "3", "portico", uri_.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        std::string said = conn ? PQerrorMessage(conn) : "out of memory";
        while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
            said.pop_back();
        if (auto nl = said.rfind('\n'); nl != std::string::npos) said.erase(0, nl + 1);
        why = "cannot connect: " + said;
        PQfinish(conn);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    conn_ = conn;
    owner_ = getpid();
    // The server's notices ("schema already exists, skipping") are nobody's business on stderr.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    int timeout = DEFAULT_LOCK_TIMEOUT_MS;
    if (const char* t = std::getenv("PORTICO_REGISTRY_TIMEOUT_MS")) timeout = std::atoi(t);
    std::string set = "SET lock_timeout = " + std::to_string(timeout < 0 ? 0 : timeout);
    if (int32_t err = exec(set.c_str()); err != ERROR_SUCCESS) {
        why = "the database refused a session setting";
        drop_connection();
        return err;
    }
    if (int32_t err = create_schema(why); err != ERROR_SUCCESS) {
        if (why.empty()) why = error_text(err);
        drop_connection();
        return err;
    }
    return ERROR_SUCCESS;
}

int32_t DatabaseStore::create_schema(std::string& why) {
    auto read_meta = [&](bool& present, int& version, int64_t& root) -> int32_t {
        present = false;
        // Looked for first: a failed statement would spoil the transaction that creates the tables.
        Result exists(PQexec(conn_, "SELECT to_regclass('portico.meta') IS NOT NULL"));
        if (PQresultStatus(exists.r) != PGRES_TUPLES_OK) return fail(exists.r);
        if (exists.rows() != 1 || exists.bytes(0, 0) != "t") return ERROR_SUCCESS;
        Result r(PQexecParams(conn_, "SELECT version::bigint, root FROM portico.meta", 0, nullptr, nullptr,
                              nullptr, nullptr, 1));
        if (PQresultStatus(r.r) != PGRES_TUPLES_OK) {
            if (map_failure(conn_, r.r) == RPC_S_SERVER_UNAVAILABLE) return fail(r.r);
            why = "the database holds a \"portico\" schema that is not a registry";
            return ERROR_BADDB;
        }
        if (r.rows() != 1) {
            // The table is there without its row: not ours to write into.
            why = "the database holds a \"portico\" schema that is not a registry";
            return ERROR_BADDB;
        }
        present = true;
        version = static_cast<int>(r.int64(0, 0));
        root = r.int64(0, 1);
        return ERROR_SUCCESS;
    };
    auto accept = [&](int version, int64_t root) -> int32_t {
        if (version > DATABASE_SCHEMA_VERSION) {
            why = "the database has schema version " + std::to_string(version) +
                  ", newer than this program's version " + std::to_string(DATABASE_SCHEMA_VERSION) +
                  "; install the newer Portico to use it";
            return ERROR_BADDB;
        }
        if (version < 1 || root <= 0) {
            why = "the database holds a \"portico\" schema that is not a registry";
            return ERROR_BADDB;
        }
        root_ = root;
        return ERROR_SUCCESS;
    };

    bool present = false;
    int version = 0;
    int64_t root = 0;
    if (int32_t err = read_meta(present, version, root); err != ERROR_SUCCESS) return err;
    if (present) return accept(version, root);

    // First use: create it, unless another process does so at the same moment. The lock is taken before
    // the transaction begins, so that the transaction sees tables that another process has just made.
    std::string lock = "SELECT pg_advisory_lock(" + std::to_string(SCHEMA_LOCK) + ")";
    if (int32_t err = exec(lock.c_str()); err != ERROR_SUCCESS) return err;
    struct Unlock {
        DatabaseStore& store;
        ~Unlock() {
            std::string unlock = "SELECT pg_advisory_unlock(" + std::to_string(SCHEMA_LOCK) + ")";
            if (store.conn_) store.exec(unlock.c_str());
        }
    } unlock{*this};
    int32_t err = exec("BEGIN");
    if (err == ERROR_SUCCESS) err = read_meta(present, version, root);
    if (err == ERROR_SUCCESS && !present) {
        err = exec(SCHEMA);
        if (err == ERROR_SUCCESS) {
            Result r(PQexecParams(conn_,
                                  "INSERT INTO portico.keys(parent, name, folded) VALUES (NULL, '', '')"
                                  " RETURNING id",
                                  0, nullptr, nullptr, nullptr, nullptr, 1));
            if (PQresultStatus(r.r) != PGRES_TUPLES_OK) {
                err = fail(r.r);
            } else {
                root = r.int64(0, 0);
                version = DATABASE_SCHEMA_VERSION;
                std::string meta = "INSERT INTO portico.meta(version, root) VALUES (" +
                                   std::to_string(version) + ", " + std::to_string(root) + ")";
                err = exec(meta.c_str());
            }
        }
        if (err != ERROR_SUCCESS && why.empty() && conn_) {
            why = std::string("cannot create the registry tables: ") + PQerrorMessage(conn_);
            while (!why.empty() && why.back() == '\n')
                why.pop_back();
        }
    }
    if (err == ERROR_SUCCESS) err = exec("COMMIT");
    if (err != ERROR_SUCCESS) {
        if (conn_) exec("ROLLBACK");
        return err;
    }
    return accept(version, root);
}

int32_t DatabaseStore::open_key(int64_t parent, std::string_view sub_key, bool create, int64_t& id,
                                std::string& stored_path) {
    auto parts = split_path(sub_key);
    int64_t at = parent;
    std::string path;
    auto body = [&]() -> int32_t {
        at = parent;
        path.clear();
        if (int32_t err = check_key(at); err != ERROR_SUCCESS) return err;
        for (auto part : parts) {
            int64_t child = 0;
            std::string stored;
            int32_t err = find_child(at, part, child, stored);
            if (err == ERROR_FILE_NOT_FOUND && create) {
                Result r;
                err = run(INSERT_KEY, Params().add(at).add_bytes(part).add_bytes(fold(part)), r);
                if (err != ERROR_SUCCESS) return err;
                child = r.int64(0, 0);
                stored = std::string(part);
            } else if (err != ERROR_SUCCESS) {
                return err;
            }
            at = child;
            if (!path.empty()) path += '\\';
            path += stored;
        }
        return ERROR_SUCCESS;
    };
    int32_t err = create ? write(body) : read(body);
    if (err != ERROR_SUCCESS) return err;
    id = at;
    stored_path = std::move(path);
    return ERROR_SUCCESS;
}

int32_t DatabaseStore::delete_key(int64_t parent, std::string_view sub_key, bool tree) {
    auto parts = split_path(sub_key);
    if (parts.empty()) return ERROR_ACCESS_DENIED; // a key cannot delete itself through its own handle
    return write([&]() -> int32_t {
        int64_t id = parent;
        if (int32_t err = check_key(id); err != ERROR_SUCCESS) return err;
        for (auto part : parts) {
            std::string stored;
            if (int32_t err = find_child(id, part, id, stored); err != ERROR_SUCCESS) return err;
        }
        Result r;
        if (!tree) {
            if (int32_t err = run(HAS_CHILD, Params().add(id), r); err != ERROR_SUCCESS) return err;
            if (r.rows() > 0) return ERROR_ACCESS_DENIED;
        }
        return run(DELETE_KEY, Params().add(id), r, PGRES_COMMAND_OK);
    });
}

int32_t DatabaseStore::query_value(int64_t key, std::string_view name, uint32_t& type, std::string& data) {
    return read([&]() -> int32_t {
        Result r;
        if (int32_t err = run(QUERY_VALUE, Params().add(key).add_bytes(fold(name)), r); err != ERROR_SUCCESS)
            return err;
        if (r.rows() > 0) {
            type = static_cast<uint32_t>(r.int64(0, 0));
            data = r.bytes(0, 1);
            return ERROR_SUCCESS;
        }
        if (int32_t err = check_key(key); err != ERROR_SUCCESS) return err;
        return ERROR_FILE_NOT_FOUND;
    });
}

int32_t DatabaseStore::set_value(int64_t key, std::string_view name, uint32_t type, std::string_view data) {
    return write([&]() -> int32_t {
        if (int32_t err = check_key(key); err != ERROR_SUCCESS) return err;
        Result r;
        return run(SET_VALUE,
                   Params()
                       .add(key)
                       .add_bytes(name)
                       .add_bytes(fold(name))
                       .add(static_cast<int64_t>(type))
                       .add_bytes(data),
                   r, PGRES_COMMAND_OK);
    });
}

int32_t DatabaseStore::delete_value(int64_t key, std::string_view name) {
    return write([&]() -> int32_t {
        if (int32_t err = check_key(key); err != ERROR_SUCCESS) return err;
        Result r;
        if (int32_t err = run(DELETE_VALUE, Params().add(key).add_bytes(fold(name)), r, PGRES_COMMAND_OK);
            err != ERROR_SUCCESS)
            return err;
        return std::strcmp(PQcmdTuples(r.r), "0") != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

int32_t DatabaseStore::enum_keys(int64_t key, uint32_t first, uint32_t count, std::vector<std::string>& names,
                                 bool& at_end) {
    return read([&]() -> int32_t {
        names.clear();
        // One row more than asked tells whether anything follows.
        Result r;
        if (int32_t err = run(ENUM_KEYS, Params().add(key).add(int64_t{count} + 1).add(int64_t{first}), r);
            err != ERROR_SUCCESS)
            return err;
        for (int i = 0; i < r.rows() && names.size() < count; ++i)
            names.push_back(r.bytes(i, 0));
        at_end = r.rows() <= static_cast<int>(count);
        if (!names.empty()) return ERROR_SUCCESS;
        if (int32_t err = check_key(key); err != ERROR_SUCCESS) return err;
        return ERROR_NO_MORE_ITEMS;
    });
}

int32_t DatabaseStore::enum_values(int64_t key, uint32_t first, uint32_t count, std::vector<Value>& values,
                                   bool& at_end) {
    return read([&]() -> int32_t {
        values.clear();
        // One row more than asked tells whether anything follows.
        Result r;
        if (int32_t err = run(ENUM_VALUES, Params().add(key).add(int64_t{count} + 1).add(int64_t{first}), r);
            err != ERROR_SUCCESS)
            return err;
        for (int i = 0; i < r.rows() && values.size() < count; ++i)
            values.push_back({r.bytes(i, 0), static_cast<uint32_t>(r.int64(i, 1)), r.bytes(i, 2)});
        at_end = r.rows() <= static_cast<int>(count);
        if (!values.empty()) return ERROR_SUCCESS;
        if (int32_t err = check_key(key); err != ERROR_SUCCESS) return err;
        return ERROR_NO_MORE_ITEMS;
    });
}

int32_t open_database_store(const std::string& uri, std::unique_ptr<Store>& out, std::string& why) {
    auto store = std::make_unique<DatabaseStore>(uri);
    if (int32_t err = store->connect(why); err != ERROR_SUCCESS) return err;
    out = std::move(store);
    return ERROR_SUCCESS;
}

} // namespace portico::registry
