// registry.cpp -- the registry calls over whichever store holds a root: the local file or a remote one.
#include "registry.h"
#include "database.h"
#include "remote.h"
#include "store.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace portico::registry {

Key::~Key() = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;

// Releases this key's share of the store; the store itself stays open while other keys opened from
// it still hold it. Zeroing the id and clearing the path return the key to its default-constructed
// state, so is_open() reports false.
void Key::close() {
    store_.reset();
    id_ = 0;
    path_.clear();
}

// Known codes get fixed sentences; any other code falls back to its number, so 1234 gives "Error
// 1234.".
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
    case RPC_S_SERVER_UNAVAILABLE:
        return "The RPC server is unavailable.";
    default:
        return "Error " + std::to_string(code) + ".";
    }
}

// An environment variable that is set but empty counts as unset and gives the default path.
std::string registry_file_path() {
    const char* env = std::getenv("PORTICO_REGISTRY");
    if (env && *env) return env;
    return "/var/lib/portico/registry.db";
}

namespace {

// Being thread_local, concurrent opens on different threads cannot overwrite each other's reason.
// Only the database path sets it, and open_registry_file clears it at the start of each open.
thread_local std::string open_failure; // why the last open of this thread failed, when known

} // namespace

// Database URIs skip the file-system checks. For files, the directory test comes first, so any
// code on a directory gives "it is a directory" with no code attached.
std::string open_failure_reason(const std::string& file, int32_t err) {
    std::string code = " (error " + std::to_string(err) + ")";
    if (is_database_uri(file)) return (open_failure.empty() ? error_text(err) : open_failure) + code;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "it is a directory";
    if (err == ERROR_BADDB) return "not a registry database" + code;
    if (err == ERROR_BUSY) return "locked by another process past the busy time-out" + code;
    if (err == ERROR_CANTOPEN) {
        // The directory is everything before the last "/": "data/reg.db" gives "data", "reg.db"
        // gives ".", and "/reg.db" gives "", which becomes "/" below.
        std::string dir = file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/'));
        if (dir.empty()) dir = "/";
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return "the directory \"" + dir + "\" does not exist";
    }
    return error_text(err) + code;
}

namespace {

// One store per database URI for the whole process. Never destroyed: a thread may still be using its
// connection while the process exits.
int32_t open_database_registry(const std::string& uri, Key& root) {
    static std::mutex lock;
    static auto& stores = *std::make_unique<std::map<std::string, std::shared_ptr<Store>>>().release();
    std::lock_guard guard(lock);
    // operator[] inserts an empty slot for a new URI. The slot is filled below, or erased on
    // failure, so a failed URI leaves no null entry behind and the next call tries to open it
    // again.
    auto& store = stores[uri];
    if (!store) {
        std::unique_ptr<Store> keys;
        std::string why;
        if (int32_t err = open_database_store(uri, keys, why); err != ERROR_SUCCESS) {
            stores.erase(uri);
            open_failure = why;
            return err;
        }
        // The system keys are added once per URI; every later open of the same URI shares this
        // Store.
        store = with_system_keys(std::move(keys));
    }
    open_root_key(store, root);
    return ERROR_SUCCESS;
}

} // namespace

bool is_database_uri(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string printable_location(std::string_view location) {
    if (!is_database_uri(location)) return std::string(location);
    std::string out(location);
    // The user information ends at the last "@" before the path or the parameters.
    size_t start = out.find("://") + 3;
    size_t end = out.find_first_of("/?", start);
    if (end == std::string::npos) end = out.size();
    size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= start) {
        // The colon is searched from the start of the authority. In "u@h:5432" it lies after the
        // "@", so nothing is erased and the port survives.
        size_t colon = out.find(':', start);
        if (colon < at) out.erase(colon, at - colon);
    }
    // A password given as a parameter goes too.
    size_t query = out.find('?');
    if (query != std::string::npos) {
        std::string params = out.substr(query + 1), kept;
        size_t pos = 0;
        // Using "<=" visits the last segment after the final "&". Empty segments are dropped, so
        // "a=1&&b=2" becomes "a=1&b=2".
        while (pos <= params.size()) {
            size_t amp = params.find('&', pos);
            if (amp == std::string::npos) amp = params.size();
            std::string param = params.substr(pos, amp - pos);
            if (!param.starts_with("password=") && !param.empty()) kept += (kept.empty() ? "" : "&") + param;
            pos = amp + 1;
        }
        // The "?" is put back only if some parameter remains, so a URI ending "?password=x" loses
        // its "?" as well.
        out.erase(query);
        if (!kept.empty()) out += "?" + kept;
    }
    return out;
}

std::string last_open_failure() {
    return open_failure;
}

int32_t open_registry_file(const std::string& file, Key& root) {
    // Clearing first means last_open_failure never reports the reason of an earlier open.
    open_failure.clear();
    if (is_database_uri(file)) return open_database_registry(file, root);
    std::unique_ptr<Store> keys;
    // Unlike database URIs, a file gets a fresh Store on every call; keys from two opens of the
    // same file do not share one.
    if (int32_t err = open_file_store(file, keys); err != ERROR_SUCCESS) return err;
    open_root_key(with_system_keys(std::move(keys)), root);
    return ERROR_SUCCESS;
}

int32_t open_local_machine(Key& root) {
    return open_registry_file(registry_file_path(), root);
}

int32_t connect_registry(std::string_view machine, Key& root) {
    // Only an empty name means this machine; every other name, however malformed, is passed on to
    // the remote connection with default options.
    if (machine.empty()) return open_local_machine(root);
    return connect_remote_registry(machine, RemoteOptions{}, root);
}

void open_root_key(std::shared_ptr<Store> store, Key& root) {
    int64_t id = store->root();
    // The root gets an empty path, which join_path treats as no prefix, so its children read
    // "SOFTWARE" and not "\SOFTWARE".
    KeyAccess::set(root, std::move(store), id, "");
}

namespace {

// Example: base "SOFTWARE" and name "Arvel" give "SOFTWARE\Arvel". An empty name, which opens the
// key itself, keeps the base unchanged.
std::string join_path(const std::string& base, std::string_view name) {
    if (base.empty()) return std::string(name);
    if (name.empty()) return base;
    std::string out = base;
    out += '\\';
    out += name;
    return out;
}

// The store resolves sub_key from the parent's id and reports the path in its stored case, so
// out.path() shows the case used at creation, not the caller's spelling. The new key shares the
// parent's store, and `out` is left untouched on any failure, including a closed parent.
int32_t walk(const Key& parent, std::string_view sub_key, bool create, Key& out) {
    Store* store = KeyAccess::store(parent);
    if (!store) return ERROR_INVALID_PARAMETER;
    int64_t id = 0;
    std::string stored;
    if (int32_t err = store->open_key(KeyAccess::id(parent), sub_key, create, id, stored);
        err != ERROR_SUCCESS)
        return err;
    KeyAccess::set(out, KeyAccess::shared(parent), id, join_path(parent.path(), stored));
    return ERROR_SUCCESS;
}

} // namespace

int32_t open_key(const Key& parent, std::string_view sub_key, Key& out) {
    return walk(parent, sub_key, false, out);
}

int32_t create_key(const Key& parent, std::string_view sub_key, Key& out) {
    return walk(parent, sub_key, true, out);
}

int32_t delete_key(const Key& parent, std::string_view sub_key) {
    Store* store = KeyAccess::store(parent);
    if (!store) return ERROR_INVALID_PARAMETER;
    return store->delete_key(KeyAccess::id(parent), sub_key, false);
}

int32_t delete_tree(const Key& parent, std::string_view sub_key) {
    Store* store = KeyAccess::store(parent);
    if (!store) return ERROR_INVALID_PARAMETER;
    // Same store call as delete_key; the last flag chooses removal of the whole subtree instead of
    // refusing a key that has sub-keys.
    return store->delete_key(KeyAccess::id(parent), sub_key, true);
}

int32_t query_value(const Key& key, std::string_view name, uint32_t& type, std::string& data) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    return store->query_value(KeyAccess::id(key), name, type, data);
}

// Example: a REG_SZ "abc" needs 4 bytes with its terminator. A 3-byte buffer gets ERROR_MORE_DATA
// with size set to 4, and a null buffer gets success with size 4. Other types are copied without a
// terminator.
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

// The store runs `body` inside its transaction; `key` only selects which store that is.
int32_t write_together(const Key& key, const std::function<int32_t()>& body) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    return store->write_together(body);
}

int32_t set_value(const Key& key, std::string_view name, uint32_t type, std::string_view data) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    return store->set_value(KeyAccess::id(key), name, type, data);
}

int32_t delete_value(const Key& key, std::string_view name) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    return store->delete_value(KeyAccess::id(key), name);
}

int32_t enum_key(const Key& key, uint32_t index, std::string& name) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> names;
    bool at_end = false;
    // Asks the store for a batch of one name starting at `index`; an empty batch means the index
    // is past the end.
    if (int32_t err = store->enum_keys(KeyAccess::id(key), index, 1, names, at_end); err != ERROR_SUCCESS)
        return err;
    if (names.empty()) return ERROR_NO_MORE_ITEMS;
    name = std::move(names.front());
    return ERROR_SUCCESS;
}

int32_t enum_value(const Key& key, uint32_t index, std::string& name, uint32_t& type, std::string& data) {
    Store* store = KeyAccess::store(key);
    if (!store) return ERROR_INVALID_PARAMETER;
    std::vector<Value> values;
    bool at_end = false;
    if (int32_t err = store->enum_values(KeyAccess::id(key), index, 1, values, at_end); err != ERROR_SUCCESS)
        return err;
    if (values.empty()) return ERROR_NO_MORE_ITEMS;
    name = std::move(values.front().name);
    type = values.front().type;
    data = std::move(values.front().data);
    return ERROR_SUCCESS;
}

namespace {

// Example: 0x12345678 becomes the bytes 78 56 34 12.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

} // namespace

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
    // Bytes are read from the last one down, undoing le32: 78 56 34 12 give 0x12345678.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    return ERROR_SUCCESS;
}

int32_t set_string(const Key& key, std::string_view name, std::string_view value) {
    return set_value(key, name, REG_SZ, value);
}

int32_t set_number(const Key& key, std::string_view name, uint32_t value, uint32_t type) {
    // `type` is stored as given, so query_number reads the value back only when it is REG_BINARY
    // or REG_DWORD.
    return set_value(key, name, type, le32(value));
}

} // namespace portico::registry
