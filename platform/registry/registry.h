// registry.h -- HKEY_LOCAL_MACHINE of the suite: keys and typed values kept in one SQLite file, here or
// on another machine reached over SSH.
//
// Every program of the suite meets in this registry. The calls mirror the ones the programs make on
// Windows (open, create and delete a key; query, set and delete a value; enumerate sub-keys and values
// by index) and answer with the Win32 error codes those programs print.
//
// Invariants:
//  - Key and value names compare without regard to case and keep the case they were created with.
//  - Sub-keys enumerate in case-insensitive alphabetical order; values in creation order (setting an
//    existing value keeps its place).
//  - Every set or delete is one atomic, durable transaction; several processes and threads may use one
//    file at once (WAL mode and a busy time-out). Reads see committed data only.
//  - A Key stays valid while others write; operations on a key that another writer deleted answer
//    ERROR_KEY_DELETED.
//  - Every call works the same on a remote root (connect_registry); a connection that cannot be made
//    or is lost answers RPC_S_SERVER_UNAVAILABLE.
//  - Key paths below a key are written with backslashes ("SOFTWARE\Arvel\WebServer"); "/" is not a
//    separator. An empty path names the key itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace portico::registry {

// Value types.
enum ValueType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

// Win32 error codes as the registry calls return them.
enum Error : int32_t {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2, // no such key or value
    ERROR_ACCESS_DENIED = 5,  // e.g. deleting a key that still has sub-keys
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BUSY = 170,          // the file stayed locked by another process past the busy time-out
    ERROR_MORE_DATA = 234,     // the caller's buffer is too small; the size needed is returned
    ERROR_NO_MORE_ITEMS = 259, // enumeration index past the end
    ERROR_BADDB = 1009,        // the file is not a registry database (or is corrupt)
    ERROR_CANTOPEN = 1011,     // the file or its directory cannot be opened or created
    ERROR_CANTREAD = 1012,
    ERROR_CANTWRITE = 1013,
    ERROR_KEY_DELETED = 1018,        // the key was deleted while this handle was open
    RPC_S_SERVER_UNAVAILABLE = 1722, // a remote registry that cannot be reached, or whose connection was lost
};

// A short English text for an error code, such as "The system cannot find the file specified.".
std::string error_text(int32_t code);

// The registry file this process uses: $PORTICO_REGISTRY, else /var/lib/portico/registry.db. It may
// also name a PostgreSQL database by its URI (see is_database_uri).
std::string registry_file_path();

// Why opening the registry `file` failed with `err`, in the words a user needs to mend it: "it is a
// directory", "not a registry database (error 1009)", "the directory "/x" does not exist", ...
std::string open_failure_reason(const std::string& file, int32_t err);

// Whether `location` names a registry database ("postgresql://..." or "postgres://...", a libpq
// connection URI) rather than a file.
bool is_database_uri(std::string_view location);

// `location` fit for messages and logs: a URI loses its password.
std::string printable_location(std::string_view location);

// Why the last failed open_registry_file() of this thread failed, in one sentence that does not name
// the registry (empty when the code says all there is to say).
std::string last_open_failure();

class Store; // one open registry file, shared by the keys opened from it

// An open key. Moves, never copies; closes itself.
class Key {
  public:
    Key() = default;
    ~Key();
    Key(Key&&) noexcept;
    Key& operator=(Key&&) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool is_open() const { return store_ != nullptr; }
    void close();

    // The key's full path below HKEY_LOCAL_MACHINE ("" for the root), in its stored case.
    const std::string& path() const { return path_; }

  private:
    friend class Store;
    friend struct KeyAccess;
    std::shared_ptr<Store> store_;
    int64_t id_ = 0;
    std::string path_;
};

// Opens HKEY_LOCAL_MACHINE of the registry file named by registry_file_path(), creating the file
// (not its directory) when missing.
int32_t open_local_machine(Key& root);

// Opens HKEY_LOCAL_MACHINE of a given registry file, creating it when missing. A database URI opens
// that database (creating the registry's tables on first use); one connection serves every key of a
// URI in this process, and a lost connection is made again by the next call.
int32_t open_registry_file(const std::string& file, Key& root);

// Opens HKEY_LOCAL_MACHINE of `machine`: an empty name is this machine (open_local_machine); otherwise
// "host", "\\host", "user@host" or "host:port" (the SSH port) names another machine, whose registry
// is reached through `ssh ... portico-reg serve` (see docs/remote-registry.md). A machine that cannot be
// reached answers RPC_S_SERVER_UNAVAILABLE, a malformed name ERROR_INVALID_PARAMETER.
int32_t connect_registry(std::string_view machine, Key& root);

// Opens an existing key below `parent`.
int32_t open_key(const Key& parent, std::string_view sub_key, Key& out);

// Opens a key below `parent`, creating it and every missing key on its path.
int32_t create_key(const Key& parent, std::string_view sub_key, Key& out);

// Deletes a key below `parent` that has no sub-keys (ERROR_ACCESS_DENIED when it has some), with its values.
int32_t delete_key(const Key& parent, std::string_view sub_key);

// Deletes a key below `parent` with everything below it.
int32_t delete_tree(const Key& parent, std::string_view sub_key);

// Reads a value. The data are the raw bytes (a REG_SZ without its terminating zero).
// An empty name is the key's unnamed (default) value.
int32_t query_value(const Key& key, std::string_view name, uint32_t& type, std::string& data);

// Reads a value into a caller's buffer in the manner of RegQueryValueEx: on entry `size` is the
// buffer's size, on return the bytes stored (a REG_SZ with its terminating zero). A buffer that is
// too small gives ERROR_MORE_DATA with the size needed in `size`. `buffer` may be null to ask the size.
int32_t query_value(const Key& key, std::string_view name, uint32_t& type, void* buffer, uint32_t& size);

// Writes a value, creating it at the end of the value order or replacing it in place.
int32_t set_value(const Key& key, std::string_view name, uint32_t type, std::string_view data);

// Deletes a value.
int32_t delete_value(const Key& key, std::string_view name);

// Runs `body` as one transaction of `key`'s registry file: what it changes through keys of that file is
// written together, with one sync, when it answers ERROR_SUCCESS, and none of it otherwise (nor when it
// throws). Changes from other threads wait until it ends.
int32_t write_together(const Key& key, const std::function<int32_t()>& body);

// The index-th sub-key name (case-insensitive alphabetical order), ERROR_NO_MORE_ITEMS past the end.
int32_t enum_key(const Key& key, uint32_t index, std::string& name);

// The index-th value (creation order), ERROR_NO_MORE_ITEMS past the end.
int32_t enum_value(const Key& key, uint32_t index, std::string& name, uint32_t& type, std::string& data);

// Conveniences over the calls above for the suite's two encodings.
// A string is REG_SZ. A number is 4 bytes little-endian, REG_BINARY or REG_DWORD (both are accepted on
// reading). A value of another type (or a number not 4 bytes long) gives ERROR_INVALID_PARAMETER.
int32_t query_string(const Key& key, std::string_view name, std::string& value);
int32_t query_number(const Key& key, std::string_view name, uint32_t& value);
int32_t set_string(const Key& key, std::string_view name, std::string_view value);
int32_t set_number(const Key& key, std::string_view name, uint32_t value, uint32_t type = REG_BINARY);

} // namespace portico::registry
