// file_store.cpp -- HKEY_LOCAL_MACHINE kept in one SQLite database file.
//
// Layout: table `keys` holds the tree (id, parent, name; the root is id 1 with an empty name), table
// `vals` the values of each key (key, seq, name, type, data). Names are unique per parent without
// regard to ASCII case; `seq` keeps the creation order of a key's values. The file is marked with its
// own application id, so a foreign SQLite file is refused rather than written into.
#include "store.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace portico::registry {

namespace {

// Keeps a registry tree and its values in one SQLite file and serves the Store interface from it.
// FileStore::open opens the file read-write or, failing that, read-only, sets the busy time-out,
// and then prepare_schema does one of three things: it accepts a file already marked with
// APPLICATION_ID, builds the schema in a new empty file, or refuses the file. Every change goes
// through write(), which holds lock_ and wraps the change in a BEGIN IMMEDIATE transaction unless
// write_together already opened one; reads take lock_ alone. Key and value enumerations keep a
// cursor so that asking for the next page continues from the last row, and any write through this
// store or any other connection voids that cursor. SQLite result codes become the registry's
// ERROR_ codes through map_sqlite_error.
constexpr int64_t ROOT_ID = 1;
// Written into the file header by the schema script in prepare_schema and checked on every open; a
// static_assert there keeps the script's literal equal to this constant.
constexpr int32_t APPLICATION_ID = 0x50524547; // "PREG"
// Default wait in milliseconds for locks held by other connections; PORTICO_REGISTRY_TIMEOUT_MS
// replaces it, and enable_wal also uses it as its retry deadline.
constexpr int DEFAULT_BUSY_TIMEOUT_MS = 5000;

// Splits a backslash path into its non-empty parts ("A\\B\\" gives A, B).
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The loop runs once more with start equal to size, so a last part with no trailing backslash
    // is kept, and end > start drops the empty runs that leading or doubled separators make.
    // Example: "\\A\\\\B" yields A and B, while an empty path or one made only of backslashes
    // yields no parts.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

int32_t map_sqlite_error(int rc) {
    // Masks off the extended result bits so only the primary code is compared; for example
    // SQLITE_IOERR_WRITE becomes SQLITE_IOERR and maps to ERROR_CANTWRITE. Codes not listed fall
    // to ERROR_CANTREAD.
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
    // A failed prepare leaves stmt_ null and rc_ holding the error, so callers test ok() before
    // binding or stepping; a length of -1 reads sql up to its terminating NUL.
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
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the view only has to live through
        // this call; the explicit length keeps embedded NULs.
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind_blob(int i, std::string_view v) {
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(stmt_); }
    int64_t int_column(int i) { return sqlite3_column_int64(stmt_, i); }
    // Reads the column as a blob so that TEXT names and BLOB data both come back byte for byte; a
    // NULL or zero-length column gives an empty string.
    std::string text_column(int i) {
        const void* p = sqlite3_column_blob(stmt_, i);
        int n = sqlite3_column_bytes(stmt_, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

} // namespace

// One open database file. Its connection is serialized by SQLite (SQLITE_OPEN_FULLMUTEX) and by our
// own lock around multi-statement transactions, so keys from one store may be used from any thread.
class FileStore final : public Store {
  public:
    ~FileStore() override {
        if (db_) sqlite3_close_v2(db_);
    }

    // out is set only on success. On any failure the partly opened store is dropped, and its
    // destructor closes whatever handle it holds.
    static int32_t open(const std::string& file, std::unique_ptr<Store>& out) {
        auto store = std::unique_ptr<FileStore>(new FileStore());
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        int rc = sqlite3_open_v2(file.c_str(), &store->db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            // A file we may read but not write is still a registry we can read.
            if (store->db_) sqlite3_close_v2(store->db_);
            // Cleared so the read-only retry starts from a null handle.
            store->db_ = nullptr;
            rc = sqlite3_open_v2(file.c_str(), &store->db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
            if (rc != SQLITE_OK) return map_sqlite_error(rc);
            // From here on write() refuses every change with ERROR_ACCESS_DENIED, and
            // prepare_schema neither switches the journal mode nor creates a schema.
            store->read_only_ = true;
        }
        int timeout = DEFAULT_BUSY_TIMEOUT_MS;
        // The variable, read with atoi, sets both SQLite's lock wait and enable_wal's retry
        // deadline.
        if (const char* t = std::getenv("PORTICO_REGISTRY_TIMEOUT_MS")) timeout = std::atoi(t);
        sqlite3_busy_timeout(store->db_, timeout);
        store->busy_timeout_ms_ = timeout;
        // The schema check comes last, so a refused file is never handed out.
        if (int32_t err = store->prepare_schema(); err != ERROR_SUCCESS) return err;
        out = std::move(store);
        return ERROR_SUCCESS;
    }

    int64_t root() const override { return ROOT_ID; }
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

    // Every change `body` makes through this file in one transaction (one sync instead of one each).
    int32_t write_together(const std::function<int32_t()>& body) override {
        // Runs inside write, so lock_ is held and the transaction has begun before body starts.
        // Raising together_ makes every write() that body reaches join this transaction instead of
        // beginning its own. Leave lowers the depth again even if body throws, so only the
        // outermost write commits or rolls back.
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
    // Runs `body` inside one write transaction; commits when it answers ERROR_SUCCESS. Inside
    // write_together the body joins that transaction instead.
    template <class F>
    int32_t write(F&& body) {
        // Checked before taking the lock, so a read-only store refuses without waiting.
        if (read_only_) return ERROR_ACCESS_DENIED;
        std::lock_guard guard(lock_);
        ++own_writes_; // whatever it changes, enumerations start afresh
        // A nested call only runs its body. Its result goes back to the caller's body, and what
        // that body returns decides commit or rollback for the whole transaction.
        if (together_ > 0) return body();
        // IMMEDIATE takes the write lock at the start, so a busy file fails here, after the busy
        // time-out, rather than partway through the body.
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return map_sqlite_error(rc);
        int32_t err;
        try {
            err = body();
        } catch (...) {
            // Rolls back before the exception goes on, so the connection is not left inside an
            // open transaction.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        if (err == ERROR_SUCCESS) {
            rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            // A failed COMMIT turns success into an error, and the rollback below then runs.
            if (rc != SQLITE_OK) err = map_sqlite_error(rc);
        }
        if (err != ERROR_SUCCESS) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return err;
    }

    // Whether key `id` still exists.
    int32_t check_key(int64_t id) {
        // Used before changes and after empty reads, so that a handle to a removed key answers
        // ERROR_KEY_DELETED rather than not found.
        Statement st(db_, "SELECT 1 FROM keys WHERE id = ?");
        if (!st.ok()) return map_sqlite_error(st.prepare_result());
        int rc = st.bind(1, id).step();
        if (rc == SQLITE_ROW) return ERROR_SUCCESS;
        if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
        return map_sqlite_error(rc);
    }

    // Finds the child `name` of `parent`: its id and stored name.
    int32_t find_child(int64_t parent, std::string_view name, int64_t& id, std::string& stored) {
        // NOCASE compares ASCII case only, the same rule as the unique index keys_by_name, so at
        // most one row matches. stored gives the name as it was first created; asking for
        // "software" may return "Software".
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

    FileStore() = default;
    int32_t delete_subtree(int64_t id);

    // Reads the application id and the number of schema objects in one snapshot.
    int32_t inspect(int64_t& app_id, int64_t& objects) {
        // Both figures come from one statement, so they describe the same moment of the file.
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
        // A file already marked as ours only needs WAL; nothing is created.
        if (app_id == APPLICATION_ID) return enable_wal();
        // Anything but a new, empty file is some other database: never write into it.
        if (app_id != 0 || objects != 0) return ERROR_BADDB;
        if (read_only_) return ERROR_ACCESS_DENIED;
        // WAL is switched on before the schema transaction begins, since SQLite cannot change into
        // WAL inside an open transaction.
        if (int32_t err = enable_wal(); err != ERROR_SUCCESS) return err;
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return map_sqlite_error(rc);
        // Another process may have created the schema between our look and our lock.
        if (int32_t err = inspect(app_id, objects); err != ERROR_SUCCESS || app_id != 0 || objects != 0) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            if (err != ERROR_SUCCESS) return err;
            // If the other process finished the schema, the file is ours after all; anything else
            // is refused.
            return app_id == APPLICATION_ID ? ERROR_SUCCESS : ERROR_BADDB;
        }
        // The root row takes id 1, matching ROOT_ID, with a NULL parent and an empty name. The
        // application id is set in the same transaction, so the file is marked only once its
        // tables exist.
        static const char* schema =
            "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT NOT NULL);"
            "CREATE UNIQUE INDEX keys_by_name ON keys(parent, name COLLATE NOCASE);"
            "CREATE TABLE vals(key INTEGER NOT NULL, seq INTEGER NOT NULL, name TEXT NOT NULL,"
            " type INTEGER NOT NULL, data BLOB NOT NULL);"
            "CREATE UNIQUE INDEX vals_by_name ON vals(key, name COLLATE NOCASE);"
            "CREATE INDEX vals_by_seq ON vals(key, seq);"
            "INSERT INTO keys(id, parent, name) VALUES (1, NULL, '');"
            "PRAGMA application_id = 1347568967;";
        // Keeps the literal in the schema script equal to APPLICATION_ID.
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
        // A read-only connection cannot change the journal mode, so it reads the file in whatever
        // mode it already has.
        if (read_only_) return ERROR_SUCCESS;
        // WAL lets readers and one writer work at once; FULL makes each commit durable. Switching a new
        // file to WAL needs it alone, and SQLite answers BUSY at once, without waiting, while another
        // process switches or creates it at the same moment: that is tried again for the busy time-out.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms_);
        for (;;) {
            int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                                  nullptr);
            // Any result other than BUSY, or BUSY after the deadline, ends the loop; with a
            // time-out of 0 the first attempt is the only one.
            if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
                return map_sqlite_error(rc);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Where the last enumeration of keys or values stopped. Asking for the next index continues from
    // there through the index instead of counting every row before it, which made a whole enumeration
    // quadratic. It holds only while the file is as it was: nothing written through this connection
    // (own_writes_) or any other (SQLite's data_version).
    struct EnumCursor {
        // Cleared at the start of every enumeration call and set again only when that call returns
        // rows.
        bool valid = false;
        int64_t key = 0;
        uint32_t next = 0;     // the index after the last row returned
        int64_t last_seq = 0;  // values: that row's place
        std::string last_name; // keys: that row's name
        int64_t data_version = 0;
        // own_writes_ when the cursor was saved; any write() through this store since then makes
        // the two differ.
        uint64_t own_writes = 0;
    };

    int64_t data_version() {
        Statement st(db_, "PRAGMA data_version");
        return st.ok() && st.step() == SQLITE_ROW ? st.int_column(0) : -1;
    }
    // A continuation needs the same key, the exact index the last call stopped at, and an
    // unchanged file. Example: a call with first 0 and count 10 that returns 10 rows saves next
    // 10. A following call with first 10 seeks past the saved row, while first 7 falls back to
    // OFFSET. first 0 never continues, so a new walk always starts from the top.
    bool continues(const EnumCursor& c, int64_t key, uint32_t first, int64_t version) const {
        return c.valid && c.key == key && c.next == first && first > 0 && c.own_writes == own_writes_ &&
               c.data_version == version && version >= 0;
    }

    sqlite3* db_ = nullptr;
    // Two separate cursors, so interleaved key and value enumerations do not void each other;
    // every caller of this store shares them.
    EnumCursor key_cursor_, value_cursor_;
    // Raised by every write() on a writable store, even one that fails, which voids both cursors.
    uint64_t own_writes_ = 0;
    int together_ = 0; // depth of write_together on the thread holding lock_
    // Kept so that enable_wal can set its retry deadline.
    int busy_timeout_ms_ = 0;
    bool read_only_ = false;
    // Recursive because write_together's body reaches set_value and the other writers, which lock
    // again on the same thread.
    std::recursive_mutex lock_;
};

int32_t FileStore::open_key(int64_t parent, std::string_view sub_key, bool create, int64_t& id,
                            std::string& stored_path) {
    // An empty sub_key yields no parts, so the loop is skipped and the call resolves parent
    // itself, once check_key confirms it exists.
    auto parts = split_path(sub_key);
    int64_t at = parent;
    std::string path;
    // Walks one part at a time, inserting missing parts when create is set, and builds the path
    // from the stored names. Example: opening "software\\new" under an existing "Software" gives
    // "Software\\new".
    auto body = [&]() -> int32_t {
        if (int32_t err = check_key(at); err != ERROR_SUCCESS) return err;
        for (auto part : parts) {
            int64_t child = 0;
            std::string stored;
            int32_t err = find_child(at, part, child, stored);
            if (err == ERROR_FILE_NOT_FOUND && create) {
                Statement ins(db_, "INSERT INTO keys(parent, name) VALUES (?, ?)");
                if (!ins.ok()) return map_sqlite_error(ins.prepare_result());
                int rc = ins.bind(1, at).bind(2, part).step();
                if (rc != SQLITE_DONE) return map_sqlite_error(rc);
                // lock_ is held, so no other insert on this connection can come between the INSERT
                // and this read of its row id.
                child = sqlite3_last_insert_rowid(db_);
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
    int32_t err;
    if (create) {
        // Creating goes through write, so all new keys along one path commit or roll back
        // together; a plain open only reads, under lock_.
        err = write(body);
    } else {
        std::lock_guard guard(lock_);
        err = body();
    }
    // id and stored_path are written only on success.
    if (err != ERROR_SUCCESS) return err;
    id = at;
    stored_path = std::move(path);
    return ERROR_SUCCESS;
}

int32_t FileStore::delete_subtree(int64_t id) {
    // Children are collected and the statement finalized before any recursion, so the nested
    // deletes never run while this query is still stepping.
    std::vector<int64_t> children;
    {
        Statement st(db_, "SELECT id FROM keys WHERE parent = ?");
        if (!st.ok()) return map_sqlite_error(st.prepare_result());
        st.bind(1, id);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            children.push_back(st.int_column(0));
        if (rc != SQLITE_DONE) return map_sqlite_error(rc);
    }
    // Depth first: every descendant and its values go before this key's own rows. All of it runs
    // in the caller's transaction, so a failure partway rolls the whole delete back.
    for (int64_t child : children)
        if (int32_t err = delete_subtree(child); err != ERROR_SUCCESS) return err;
    Statement dv(db_, "DELETE FROM vals WHERE key = ?");
    if (!dv.ok()) return map_sqlite_error(dv.prepare_result());
    if (int rc = dv.bind(1, id).step(); rc != SQLITE_DONE) return map_sqlite_error(rc);
    Statement dk(db_, "DELETE FROM keys WHERE id = ?");
    if (!dk.ok()) return map_sqlite_error(dk.prepare_result());
    if (int rc = dk.bind(1, id).step(); rc != SQLITE_DONE) return map_sqlite_error(rc);
    return ERROR_SUCCESS;
}

int32_t FileStore::delete_key(int64_t parent, std::string_view sub_key, bool tree) {
    auto parts = split_path(sub_key);
    if (parts.empty()) return ERROR_ACCESS_DENIED; // a key cannot delete itself through its own handle
    return write([&]() -> int32_t {
        int64_t id = parent;
        if (int32_t err = check_key(id); err != ERROR_SUCCESS) return err;
        for (auto part : parts) {
            std::string stored;
            // Each found id is written back into id, one level per part; a missing part ends the
            // walk with ERROR_FILE_NOT_FOUND.
            if (int32_t err = find_child(id, part, id, stored); err != ERROR_SUCCESS) return err;
        }
        // Without tree, a key that still has subkeys is refused; its values alone do not block the
        // delete.
        if (!tree) {
            Statement st(db_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
            if (!st.ok()) return map_sqlite_error(st.prepare_result());
            int rc = st.bind(1, id).step();
            if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
            if (rc != SQLITE_DONE) return map_sqlite_error(rc);
        }
        return delete_subtree(id);
    });
}

int32_t FileStore::query_value(int64_t key, std::string_view name, uint32_t& type, std::string& data) {
    std::lock_guard guard(lock_);
    Statement st(db_, "SELECT type, data FROM vals WHERE key = ? AND name = ? COLLATE NOCASE");
    if (!st.ok()) return map_sqlite_error(st.prepare_result());
    int rc = st.bind(1, key).bind(2, name).step();
    if (rc == SQLITE_ROW) {
        type = static_cast<uint32_t>(st.int_column(0));
        data = st.text_column(1);
        return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE) return map_sqlite_error(rc);
    // An empty result is checked against the key itself, so a deleted key reports
    // ERROR_KEY_DELETED rather than a missing value.
    if (int32_t err = check_key(key); err != ERROR_SUCCESS) return err;
    return ERROR_FILE_NOT_FOUND;
}

int32_t FileStore::set_value(int64_t key, std::string_view name, uint32_t type, std::string_view data) {
    return write([&]() -> int32_t {
        if (int32_t err = check_key(key); err != ERROR_SUCCESS) return err;
        // Updating in place keeps the value's seq, so it keeps its place in enumeration; only a
        // new name is appended.
        Statement up(db_, "UPDATE vals SET type = ?, data = ? WHERE key = ? AND name = ? COLLATE NOCASE");
        if (!up.ok()) return map_sqlite_error(up.prepare_result());
        up.bind(1, static_cast<int64_t>(type)).bind_blob(2, data).bind(3, key).bind(4, name);
        if (int rc = up.step(); rc != SQLITE_DONE) return map_sqlite_error(rc);
        // sqlite3_changes counts the rows changed by this connection's last statement; zero means
        // no value of that name exists yet.
        if (sqlite3_changes(db_) > 0) return ERROR_SUCCESS;
        // A new value takes one more than the key's highest seq, or 1 when the key has no values;
        // seqs 1, 2 and 5 give 6.
        Statement ins(db_, "INSERT INTO vals(key, seq, name, type, data) VALUES "
                           "(?, (SELECT coalesce(max(seq), 0) + 1 FROM vals WHERE key = ?), ?, ?, ?)");
        if (!ins.ok()) return map_sqlite_error(ins.prepare_result());
        ins.bind(1, key).bind(2, key).bind(3, name).bind(4, static_cast<int64_t>(type)).bind_blob(5, data);
        if (int rc = ins.step(); rc != SQLITE_DONE) return map_sqlite_error(rc);
        return ERROR_SUCCESS;
    });
}

int32_t FileStore::delete_value(int64_t key, std::string_view name) {
    return write([&]() -> int32_t {
        if (int32_t err = check_key(key); err != ERROR_SUCCESS) return err;
        Statement st(db_, "DELETE FROM vals WHERE key = ? AND name = ? COLLATE NOCASE");
        if (!st.ok()) return map_sqlite_error(st.prepare_result());
        if (int rc = st.bind(1, key).bind(2, name).step(); rc != SQLITE_DONE) return map_sqlite_error(rc);
        // The key was already checked, so removing no row means only that the value is missing.
        return sqlite3_changes(db_) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

int32_t FileStore::enum_keys(int64_t key, uint32_t first, uint32_t count, std::vector<std::string>& names,
                             bool& at_end) {
    std::lock_guard guard(lock_);
    names.clear();
    int64_t version = data_version();
    bool next = continues(key_cursor_, key, first, version);
    // Voided before any step, so an error below leaves no stale cursor behind.
    key_cursor_.valid = false;
    // One row more than asked tells whether anything follows.
    Statement st(
        db_, next ? "SELECT name FROM keys WHERE parent = ? AND name > ? COLLATE NOCASE "
                    "ORDER BY name COLLATE NOCASE LIMIT ?"
                  : "SELECT name FROM keys WHERE parent = ? ORDER BY name COLLATE NOCASE LIMIT ? OFFSET ?");
    if (!st.ok()) return map_sqlite_error(st.prepare_result());
    // Continuing seeks by name past the last one returned, in the same NOCASE order the query
    // sorts by.
    if (next)
        st.bind(1, key).bind(2, key_cursor_.last_name).bind(3, static_cast<int64_t>(count) + 1);
    else
        st.bind(1, key).bind(2, static_cast<int64_t>(count) + 1).bind(3, static_cast<int64_t>(first));
    int rc;
    // The step runs before the size test, so the extra row is fetched but not kept, and rc stays
    // SQLITE_ROW exactly when more rows follow. Example: with count 3 and 4 children, the fourth
    // step returns ROW and at_end is false; with 3 children it returns DONE and at_end is true.
    while ((rc = st.step()) == SQLITE_ROW && names.size() < count)
        names.push_back(st.text_column(0));
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return map_sqlite_error(rc);
    at_end = rc == SQLITE_DONE;
    if (!names.empty()) {
        // Saves the last name and the index after it, so the next page can continue from there.
        key_cursor_ = {true,    key,        first + static_cast<uint32_t>(names.size()), 0, names.back(),
                       version, own_writes_};
        return ERROR_SUCCESS;
    }
    // No names means the key is gone or first lies past its last child; check_key tells these
    // apart.
    if (int32_t err = check_key(key); err != ERROR_SUCCESS) return err;
    return ERROR_NO_MORE_ITEMS;
}

int32_t FileStore::enum_values(int64_t key, uint32_t first, uint32_t count, std::vector<Value>& values,
                               bool& at_end) {
    std::lock_guard guard(lock_);
    values.clear();
    int64_t version = data_version();
    bool next = continues(value_cursor_, key, first, version);
    value_cursor_.valid = false;
    Statement st(
        db_, next ? "SELECT name, type, data, seq FROM vals WHERE key = ? AND seq > ? ORDER BY seq LIMIT ?"
                  : "SELECT name, type, data, seq FROM vals WHERE key = ? ORDER BY seq LIMIT ? OFFSET ?");
    if (!st.ok()) return map_sqlite_error(st.prepare_result());
    if (next)
        st.bind(1, key).bind(2, value_cursor_.last_seq).bind(3, static_cast<int64_t>(count) + 1);
    else
        st.bind(1, key).bind(2, static_cast<int64_t>(count) + 1).bind(3, static_cast<int64_t>(first));
    int rc;
    int64_t last_seq = 0;
    while ((rc = st.step()) == SQLITE_ROW && values.size() < count) {
        values.push_back({st.text_column(0), static_cast<uint32_t>(st.int_column(1)), st.text_column(2)});
        // The seq of the last kept row. The lookahead row never reaches this line, because the
        // loop test stops first.
        last_seq = st.int_column(3);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return map_sqlite_error(rc);
    at_end = rc == SQLITE_DONE;
    if (!values.empty()) {
        // last_name stays empty, since value cursors resume from last_seq.
        value_cursor_ = {true,    key,        first + static_cast<uint32_t>(values.size()), last_seq, {},
                         version, own_writes_};
        return ERROR_SUCCESS;
    }
    // An empty page is checked against the key itself, so a removed key reports ERROR_KEY_DELETED
    // rather than ERROR_NO_MORE_ITEMS.
    if (int32_t err = check_key(key); err != ERROR_SUCCESS) return err;
    return ERROR_NO_MORE_ITEMS;
}

int32_t open_file_store(const std::string& file, std::unique_ptr<Store>& out) {
    // Hands the store back through the Store interface, since FileStore is defined only in this
    // file.
    return FileStore::open(file, out);
}

} // namespace portico::registry
