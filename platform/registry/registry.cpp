// registry.cpp -- HKEY_LOCAL_MACHINE kept in one SQLite database file.
//
// Layout: table `keys` holds the tree (id, parent, name; the root is id 1 with an empty name), table
// `vals` the values of each key (key, seq, name, type, data). Names are unique per parent without
// regard to ASCII case; `seq` keeps the creation order of a key's values. The file is marked with its
// own application id, so a foreign SQLite file is refused rather than written into.
#include "registry.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace portico::registry {

namespace {

constexpr int64_t ROOT_ID = 1;
constexpr int64_t TIME_ZONE_ID = -1;           // the synthetic TimeZoneInformation key
constexpr int32_t APPLICATION_ID = 0x50524547; // "PREG"
constexpr const char* TIME_ZONE_PATH = "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";
constexpr int DEFAULT_BUSY_TIMEOUT_MS = 5000;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

// Splits a backslash path into its non-empty parts ("A\\B\\" gives A, B).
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

std::string join_path(const std::string& base, std::string_view name) {
    if (base.empty()) return std::string(name);
    std::string out = base;
    out += '\\';
    out += name;
    return out;
}

int32_t map_sqlite_error(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
        return ERROR_BADDB;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_IOERR:
    case SQLITE_FULL:
        return ERROR_CANTWRITE;
    default:
        return ERROR_CANTREAD;
    }
}

// A prepared statement that finalizes itself.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    int prepare_result() const { return rc_; }
    Statement& bind(int i, int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, std::string_view v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind_blob(int i, std::string_view v) {
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(stmt_); }
    int64_t int_column(int i) { return sqlite3_column_int64(stmt_, i); }
    std::string text_column(int i) {
        const void* p = sqlite3_column_blob(stmt_, i);
        int n = sqlite3_column_bytes(stmt_, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// The system time zone as the TimeZoneInformation values: Bias (minutes to add to local standard time
// to get UTC), DaylightBias, StandardStart and DaylightStart (SYSTEMTIME records: year, month, day of
// week, week of the month, hour, minute, second, milliseconds; month 0 without daylight saving), names.
struct TimeZoneValue {
    const char* name;
    uint32_t type;
    std::string data;
};

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The SYSTEMTIME of the first instant of `year` at which is_dst becomes `to_dst`, found by scanning
// hours; all zero when there is no such change.
std::string transition_record(int year, bool to_dst) {
    std::string rec(16, '\0');
    struct tm start {};
    start.tm_year = year - 1900;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    time_t t = mktime(&start);
    struct tm prev {};
    localtime_r(&t, &prev);
    for (int hour = 1; hour <= 366 * 24; ++hour) {
        time_t next = t + 3600;
        struct tm cur {};
        localtime_r(&next, &cur);
        if (cur.tm_year + 1900 != year) break;
        if ((prev.tm_isdst > 0) != (cur.tm_isdst > 0) && (cur.tm_isdst > 0) == to_dst) {
            // The local wall-clock time just before the change, as the rule states it.
            auto put16 = [&](int index, int value) {
                rec[2 * index] = static_cast<char>(value & 0xFF);
                rec[2 * index + 1] = static_cast<char>((value >> 8) & 0xFF);
            };
            put16(0, 0); // a rule that repeats every year
            put16(1, cur.tm_mon + 1);
            put16(2, cur.tm_wday);
            put16(3, std::min(5, (cur.tm_mday - 1) / 7 + 1));
            put16(4, prev.tm_hour + 1);
            return rec;
        }
        prev = cur;
        t = next;
    }
    return rec;
}

std::vector<TimeZoneValue> time_zone_values() {
    tzset();
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    int year = local.tm_year + 1900;
    // `timezone` is seconds west of UTC for standard time, which is exactly Bias in seconds.
    long bias_minutes = timezone / 60;
    std::string daylight_start = transition_record(year, true);
    std::string standard_start = transition_record(year, false);
    bool has_dst = daylight_start[2] != 0 || daylight_start[3] != 0;
    std::vector<TimeZoneValue> values;
    values.push_back({"Bias", REG_DWORD, le32(static_cast<uint32_t>(bias_minutes))});
    values.push_back({"StandardName", REG_SZ, tzname[0] ? tzname[0] : ""});
    values.push_back({"StandardBias", REG_DWORD, le32(0)});
    values.push_back({"StandardStart", REG_BINARY, has_dst ? standard_start : std::string(16, '\0')});
    values.push_back({"DaylightName", REG_SZ, has_dst && tzname[1] ? tzname[1] : ""});
    values.push_back({"DaylightBias", REG_DWORD, le32(has_dst ? static_cast<uint32_t>(-60) : 0)});
    values.push_back({"DaylightStart", REG_BINARY, daylight_start});
    return values;
}

} // namespace

// One open database file. Its connection is serialized by SQLite (SQLITE_OPEN_FULLMUTEX) and by our
// own lock around multi-statement transactions, so keys from one store may be used from any thread.
class Store {
  public:
    ~Store() {
        if (db_) sqlite3_close_v2(db_);
    }

    static int32_t open(const std::string& file, std::shared_ptr<Store>& out) {
        auto store = std::shared_ptr<Store>(new Store());
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        int rc = sqlite3_open_v2(file.c_str(), &store->db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            // A file we may read but not write is still a registry we can read.
            if (store->db_) sqlite3_close_v2(store->db_);
            store->db_ = nullptr;
            rc = sqlite3_open_v2(file.c_str(), &store->db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
            if (rc != SQLITE_OK) return map_sqlite_error(rc);
            store->read_only_ = true;
        }
        int timeout = DEFAULT_BUSY_TIMEOUT_MS;
        if (const char* t = std::getenv("PORTICO_REGISTRY_TIMEOUT_MS")) timeout = std::atoi(t);
        sqlite3_busy_timeout(store->db_, timeout);
        store->busy_timeout_ms_ = timeout;
        if (int32_t err = store->prepare_schema(); err != ERROR_SUCCESS) return err;
        out = std::move(store);
        return ERROR_SUCCESS;
    }

    sqlite3* db() const { return db_; }
    bool read_only() const { return read_only_; }
    std::recursive_mutex& lock() { return lock_; }

    // Runs `body` inside one write transaction; commits when it answers ERROR_SUCCESS. Inside
    // write_together the body joins that transaction instead.
    template <class F>
    int32_t write(F&& body) {
        if (read_only_) return ERROR_ACCESS_DENIED;
        std::lock_guard guard(lock_);
        if (together_ > 0) return body();
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return map_sqlite_error(rc);
        int32_t err;
        try {
            err = body();
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        if (err == ERROR_SUCCESS) {
            rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) err = map_sqlite_error(rc);
        }
        if (err != ERROR_SUCCESS) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return err;
    }

    // Every change `body` makes through this file in one transaction (one sync instead of one each).
    int32_t write_together(const std::function<int32_t()>& body) {
        return write([&]() -> int32_t {
            ++together_;
            struct Leave {
                int& depth;
                ~Leave() { --depth; }
            } leave{together_};
            return body();
        });
    }

    // Whether key `id` still exists.
    int32_t check_key(int64_t id) {
        if (id == TIME_ZONE_ID) return ERROR_SUCCESS;
        Statement st(db_, "SELECT 1 FROM keys WHERE id = ?");
        if (!st.ok()) return map_sqlite_error(st.prepare_result());
        int rc = st.bind(1, id).step();
        if (rc == SQLITE_ROW) return ERROR_SUCCESS;
        if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
        return map_sqlite_error(rc);
    }

    // Finds the child `name` of `parent`: its id and stored name.
    int32_t find_child(int64_t parent, std::string_view name, int64_t& id, std::string& stored) {
        Statement st(db_, "SELECT id, name FROM keys WHERE parent = ? AND name = ? COLLATE NOCASE");
        if (!st.ok()) return map_sqlite_error(st.prepare_result());
        int rc = st.bind(1, parent).bind(2, name).step();
        if (rc == SQLITE_ROW) {
            id = st.int_column(0);
            stored = st.text_column(1);
            return ERROR_SUCCESS;
        }
        if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
        return map_sqlite_error(rc);
    }

  private:
    Store() = default;

    // Reads the application id and the number of schema objects in one snapshot.
    int32_t inspect(int64_t& app_id, int64_t& objects) {
        Statement st(db_, "SELECT (SELECT application_id FROM pragma_application_id()),"
                          " (SELECT count(*) FROM sqlite_master)");
        if (!st.ok()) return map_sqlite_error(st.prepare_result());
        int rc = st.step();
        if (rc != SQLITE_ROW) return map_sqlite_error(rc);
        app_id = st.int_column(0);
        objects = st.int_column(1);
        return ERROR_SUCCESS;
    }

    int32_t prepare_schema() {
        int64_t app_id = 0, objects = 0;
        if (int32_t err = inspect(app_id, objects); err != ERROR_SUCCESS) return err;
        if (app_id == APPLICATION_ID) return enable_wal();
        // Anything but a new, empty file is some other database: never write into it.
        if (app_id != 0 || objects != 0) return ERROR_BADDB;
        if (read_only_) return ERROR_ACCESS_DENIED;
        if (int32_t err = enable_wal(); err != ERROR_SUCCESS) return err;
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return map_sqlite_error(rc);
        // Another process may have created the schema between our look and our lock.
        if (int32_t err = inspect(app_id, objects); err != ERROR_SUCCESS || app_id != 0 || objects != 0) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            if (err != ERROR_SUCCESS) return err;
            return app_id == APPLICATION_ID ? ERROR_SUCCESS : ERROR_BADDB;
        }
        static const char* schema =
            "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT NOT NULL);"
            "CREATE UNIQUE INDEX keys_by_name ON keys(parent, name COLLATE NOCASE);"
            "CREATE TABLE vals(key INTEGER NOT NULL, seq INTEGER NOT NULL, name TEXT NOT NULL,"
            " type INTEGER NOT NULL, data BLOB NOT NULL);"
            "CREATE UNIQUE INDEX vals_by_name ON vals(key, name COLLATE NOCASE);"
            "CREATE INDEX vals_by_seq ON vals(key, seq);"
            "INSERT INTO keys(id, parent, name) VALUES (1, NULL, '');"
            "PRAGMA application_id = 1347568967;";
        static_assert(APPLICATION_ID == 1347568967);
        rc = sqlite3_exec(db_, schema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return map_sqlite_error(rc);
        }
        rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        return map_sqlite_error(rc);
    }

    int32_t enable_wal() {
        if (read_only_) return ERROR_SUCCESS;
        // WAL lets readers and one writer work at once; FULL makes each commit durable. Switching a new
        // file to WAL needs it alone, and SQLite answers BUSY at once, without waiting, while another
        // process switches or creates it at the same moment: that is tried again for the busy time-out.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms_);
        for (;;) {
            int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                                  nullptr);
            if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
                return map_sqlite_error(rc);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    sqlite3* db_ = nullptr;
    int together_ = 0; // depth of write_together on the thread holding lock_
    int busy_timeout_ms_ = 0;
    bool read_only_ = false;
    std::recursive_mutex lock_;
};

// Gives this file's free functions access to a Key's private parts.
struct KeyAccess {
    static Store* store(const Key& k) { return k.store_.get(); }
    static int64_t id(const Key& k) { return k.id_; }
    static void set(Key& k, std::shared_ptr<Store> s, int64_t id, std::string path) {
        k.store_ = std::move(s);
        k.id_ = id;
        k.path_ = std::move(path);
    }
    static std::shared_ptr<Store> shared(const Key& k) { return k.store_; }
};

Key::~Key() = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;

void Key::close() {
    store_.reset();
    id_ = 0;
    path_.clear();
}

std::string error_text(int32_t code) {
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_BUSY:
        return "The registry file is locked by another process.";
    case ERROR_MORE_DATA:
        return "More data is available.";
    case ERROR_NO_MORE_ITEMS:
        return "No more data is available.";
    case ERROR_BADDB:
        return "The configuration registry database is corrupt.";
    case ERROR_CANTOPEN:
        return "The configuration registry key could not be opened.";
    case ERROR_CANTREAD:
        return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE:
        return "The configuration registry key could not be written.";
    case ERROR_KEY_DELETED:
        return "Illegal operation attempted on a registry key that has been marked for deletion.";
    default:
        return "Error " + std::to_string(code) + ".";
    }
}

std::string registry_file_path() {
    const char* env = std::getenv("PORTICO_REGISTRY");
    if (env && *env) return env;
    return "/var/lib/portico/registry.db";
}

int32_t open_registry_file(const std::string& file, Key& root) {
    std::shared_ptr<Store> store;
    if (int32_t err = Store::open(file, store); err != ERROR_SUCCESS) return err;
    KeyAccess::set(root, std::move(store), ROOT_ID, "");
    return ERROR_SUCCESS;
}

int32_t open_local_machine(Key& root) {
    return open_registry_file(registry_file_path(), root);
}

namespace {

// Walks `sub_key` from `parent`, creating missing keys when `create`.
int32_t walk(const Key& parent, std::string_view sub_key, bool create, Key& out) {
    Store* store = KeyAccess::store(parent);
    if (!store) return ERROR_INVALID_PARAMETER;
    int64_t id = KeyAccess::id(parent);
    if (id == TIME_ZONE_ID) {
        if (!split_path(sub_key).empty()) return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        KeyAccess::set(out, KeyAccess::shared(parent), id, parent.path());
        return ERROR_SUCCESS;
    }
    std::string path = parent.path();
    auto parts = split_path(sub_key);
    auto body = [&]() -> int32_t {
        if (int32_t err = store->check_key(id); err != ERROR_SUCCESS) return err;
        for (auto part : parts) {
            int64_t child = 0;
            std::string stored;
            int32_t err = store->find_child(id, part, child, stored);
            if (err == ERROR_FILE_NOT_FOUND && create) {
                Statement ins(store->db(), "INSERT INTO keys(parent, name) VALUES (?, ?)");
                if (!ins.ok()) return map_sqlite_error(ins.prepare_result());
                int rc = ins.bind(1, id).bind(2, part).step();
                if (rc != SQLITE_DONE) return map_sqlite_error(rc);
                child = sqlite3_last_insert_rowid(store->db());
                stored = std::string(part);
            } else if (err != ERROR_SUCCESS) {
                return err;
            }
            id = child;
            path = join_path(path, stored);
        }
        return ERROR_SUCCESS;
    };
    int32_t err;
    if (create) {
        err = store->write(body);
    } else {
        std::lock_guard guard(store->lock());
        err = body();
    }
    if (err == ERROR_FILE_NOT_FOUND && !create &&
        iequals(join_path(parent.path(), sub_key), TIME_ZONE_PATH)) {
        // The operating system's own key: answered from the system time zone.
        KeyAccess::set(out, KeyAccess::shared(parent), TIME_ZONE_ID, TIME_ZONE_PATH);
        return ERROR_SUCCESS;
    }
    if (err != ERROR_SUCCESS) return err;
    KeyAccess::set(out, KeyAccess::shared(parent), id, std::move(path));
    return ERROR_SUCCESS;
}

int32_t delete_subtree(Store* store, int64_t id) {
    std::vector<int64_t> children;
    {
        Statement st(store->db(), "SELECT id FROM keys WHERE parent = ?");
        if (!st.ok()) return map_sqlite_error(st.prepare_result());
        st.bind(1, id);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            children.push_back(st.int_column(0));
        if (rc != SQLITE_DONE) return map_sqlite_error(rc);
    }
    for (int64_t child : children)
        if (int32_t err = delete_subtree(store, child); err != ERROR_SUCCESS) return err;
    Statement dv(store->db(), "DELETE FROM vals WHERE key = ?");
    if (!dv.ok()) return map_sqlite_error(dv.prepare_result());
    if (int rc = dv.bind(1, id).step(); rc != SQLITE_DONE) return map_sqlite_error(rc);
    Statement dk(store->db(), "DELETE FROM keys WHERE id = ?");
    if (!dk.ok()) return map_sqlite_error(dk.prepare_result());
    if (int rc = dk.bind(1, id).step(); rc != SQLITE_DONE) return map_sqlite_error(rc);
    return ERROR_SUCCESS;
}

int32_t remove_key(const Key& parent, std::string_view sub_key, bool tree) {
    Store* store = KeyAccess::store(parent);
    if (!store) return ERROR_INVALID_PARAMETER;
    if (KeyAccess::id(parent) == TIME_ZONE_ID) return ERROR_ACCESS_DENIED;
    auto parts = split_path(sub_key);
    if (parts.empty()) return ERROR_ACCESS_DENIED; // a key cannot delete itself through its own handle
    return store->write([&]() -> int32_t {
        int64_t id = KeyAccess::id(parent);
        if (int32_t err = store->check_key(id); err != ERROR_SUCCESS) return err;
        for (auto part : parts) {
            std::string stored;
            if (int32_t err = store->find_child(id, part, id, stored); err != ERROR_SUCCESS) return err;
        }
        if (!tree) {
            Statement st(store->db(), "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
            if (!st.ok()) return map_sqlite_error(st.prepare_result());
            int rc = st.bind(1, id).step();
            if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
            if (rc != SQLITE_DONE) return map_sqlite_error(rc);
        }
        return delete_subtree(store, id);
    });
}

const TimeZoneValue* find_time_zone_value(const std::vector<TimeZoneValue>& values, std::string_view name) {
    for (const auto& v : values)
        if (iequals(v.name, name)) return &v;
    return nullptr;
}

} // namespace

int32_t open_key(const Key& parent, std::string_view sub_key, Key& out) {
    return walk(parent, sub_key, false, out);
}

int32_t create_key(const Key& parent, std::string_view sub_key, Key& out) {
    return walk(parent, sub_key, true, out);
}

int32_t delete_key(const Key& parent, std::string_view sub_key) {
    return remove_key(parent, sub_key, false);
}

int32_t delete_tree(const Key& parent, std::string_view sub_key) {
    return remove_key(parent, sub_key, true);
}

int32_t query_value(const Key& key, std::string_view name, uint32_t& type, std::string& data) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    int64_t id = KeyAccess::id(key);
    if (id == TIME_ZONE_ID) {
        auto values = time_zone_values();
        const TimeZoneValue* v = find_time_zone_value(values, name);
        if (!v) return ERROR_FILE_NOT_FOUND;
        type = v->type;
        data = v->data;
        return ERROR_SUCCESS;
    }
    std::lock_guard guard(store->lock());
    Statement st(store->db(), "SELECT type, data FROM vals WHERE key = ? AND name = ? COLLATE NOCASE");
    if (!st.ok()) return map_sqlite_error(st.prepare_result());
    int rc = st.bind(1, id).bind(2, name).step();
    if (rc == SQLITE_ROW) {
        type = static_cast<uint32_t>(st.int_column(0));
        data = st.text_column(1);
        return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE) return map_sqlite_error(rc);
    if (int32_t err = store->check_key(id); err != ERROR_SUCCESS) return err;
    return ERROR_FILE_NOT_FOUND;
}

int32_t query_value(const Key& key, std::string_view name, uint32_t& type, void* buffer, uint32_t& size) {
    std::string data;
    if (int32_t err = query_value(key, name, type, data); err != ERROR_SUCCESS) return err;
    if (type == REG_SZ) data.push_back('\0');
    uint32_t needed = static_cast<uint32_t>(data.size());
    if (!buffer) {
        size = needed;
        return ERROR_SUCCESS;
    }
    if (needed > size) {
        size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, data.data(), needed);
    size = needed;
    return ERROR_SUCCESS;
}

int32_t write_together(const Key& key, const std::function<int32_t()>& body) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    return store->write_together(body);
}

int32_t set_value(const Key& key, std::string_view name, uint32_t type, std::string_view data) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    int64_t id = KeyAccess::id(key);
    if (id == TIME_ZONE_ID) return ERROR_ACCESS_DENIED;
    return store->write([&]() -> int32_t {
        if (int32_t err = store->check_key(id); err != ERROR_SUCCESS) return err;
        Statement up(store->db(),
                     "UPDATE vals SET type = ?, data = ? WHERE key = ? AND name = ? COLLATE NOCASE");
        if (!up.ok()) return map_sqlite_error(up.prepare_result());
        up.bind(1, static_cast<int64_t>(type)).bind_blob(2, data).bind(3, id).bind(4, name);
        if (int rc = up.step(); rc != SQLITE_DONE) return map_sqlite_error(rc);
        if (sqlite3_changes(store->db()) > 0) return ERROR_SUCCESS;
        Statement ins(store->db(),
                      "INSERT INTO vals(key, seq, name, type, data) VALUES "
                      "(?, (SELECT coalesce(max(seq), 0) + 1 FROM vals WHERE key = ?), ?, ?, ?)");
        if (!ins.ok()) return map_sqlite_error(ins.prepare_result());
        ins.bind(1, id).bind(2, id).bind(3, name).bind(4, static_cast<int64_t>(type)).bind_blob(5, data);
        if (int rc = ins.step(); rc != SQLITE_DONE) return map_sqlite_error(rc);
        return ERROR_SUCCESS;
    });
}

int32_t delete_value(const Key& key, std::string_view name) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    int64_t id = KeyAccess::id(key);
    if (id == TIME_ZONE_ID) return ERROR_ACCESS_DENIED;
    return store->write([&]() -> int32_t {
        if (int32_t err = store->check_key(id); err != ERROR_SUCCESS) return err;
        Statement st(store->db(), "DELETE FROM vals WHERE key = ? AND name = ? COLLATE NOCASE");
        if (!st.ok()) return map_sqlite_error(st.prepare_result());
        if (int rc = st.bind(1, id).bind(2, name).step(); rc != SQLITE_DONE) return map_sqlite_error(rc);
        return sqlite3_changes(store->db()) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

int32_t enum_key(const Key& key, uint32_t index, std::string& name) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    int64_t id = KeyAccess::id(key);
    if (id == TIME_ZONE_ID) return ERROR_NO_MORE_ITEMS;
    std::lock_guard guard(store->lock());
    Statement st(store->db(),
                 "SELECT name FROM keys WHERE parent = ? ORDER BY name COLLATE NOCASE LIMIT 1 OFFSET ?");
    if (!st.ok()) return map_sqlite_error(st.prepare_result());
    int rc = st.bind(1, id).bind(2, static_cast<int64_t>(index)).step();
    if (rc == SQLITE_ROW) {
        name = st.text_column(0);
        return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE) return map_sqlite_error(rc);
    if (int32_t err = store->check_key(id); err != ERROR_SUCCESS) return err;
    return ERROR_NO_MORE_ITEMS;
}

int32_t enum_value(const Key& key, uint32_t index, std::string& name, uint32_t& type, std::string& data) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    int64_t id = KeyAccess::id(key);
    if (id == TIME_ZONE_ID) {
        auto values = time_zone_values();
        if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
        name = values[index].name;
        type = values[index].type;
        data = values[index].data;
        return ERROR_SUCCESS;
    }
    std::lock_guard guard(store->lock());
    Statement st(store->db(),
                 "SELECT name, type, data FROM vals WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?");
    if (!st.ok()) return map_sqlite_error(st.prepare_result());
    int rc = st.bind(1, id).bind(2, static_cast<int64_t>(index)).step();
    if (rc == SQLITE_ROW) {
        name = st.text_column(0);
        type = static_cast<uint32_t>(st.int_column(1));
        data = st.text_column(2);
        return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE) return map_sqlite_error(rc);
    if (int32_t err = store->check_key(id); err != ERROR_SUCCESS) return err;
    return ERROR_NO_MORE_ITEMS;
}

int32_t query_string(const Key& key, std::string_view name, std::string& value) {
    uint32_t type = 0;
    std::string data;
    if (int32_t err = query_value(key, name, type, data); err != ERROR_SUCCESS) return err;
    if (type != REG_SZ) return ERROR_INVALID_PARAMETER;
    // A string written by a program that kept its terminator ends at the first zero.
    if (auto nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
    value = std::move(data);
    return ERROR_SUCCESS;
}

int32_t query_number(const Key& key, std::string_view name, uint32_t& value) {
    uint32_t type = 0;
    std::string data;
    if (int32_t err = query_value(key, name, type, data); err != ERROR_SUCCESS) return err;
    if ((type != REG_BINARY && type != REG_DWORD) || data.size() != 4) return ERROR_INVALID_PARAMETER;
    value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    return ERROR_SUCCESS;
}

int32_t set_string(const Key& key, std::string_view name, std::string_view value) {
    return set_value(key, name, REG_SZ, value);
}

int32_t set_number(const Key& key, std::string_view name, uint32_t value, uint32_t type) {
    return set_value(key, name, type, le32(value));
}

} // namespace portico::registry
