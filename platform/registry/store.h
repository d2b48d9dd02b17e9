// store.h -- the interface between the registry calls and the place that keeps the keys.
//
// The calls of registry.h work on a Store: the local SQLite file (file_store.cpp), another machine's
// registry reached over SSH (remote_store.cpp), or any other database that can keep a tree of keys.
// A store names its keys by number; the numbers are its own and stay valid while the key exists, so
// that a key deleted by another writer is told apart from a key made anew under the same name.
//
// A store only keeps keys and values. Names compare without regard to ASCII case and keep the case
// they were created with; sub-keys enumerate in case-insensitive alphabetical order, values in the
// order they were created. Key numbers are positive: negative numbers are the registry layer's own
// (the operating system's keys, system_keys.cpp).
#pragma once

#include "registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace portico::registry {

// One value with its name, as enumerations return them.
struct Value {
    std::string name;
    uint32_t type = REG_NONE;
    std::string data; // raw bytes (a REG_SZ without its terminating zero)
};

class Store {
  public:
    virtual ~Store() = default;

    // The number of HKEY_LOCAL_MACHINE.
    virtual int64_t root() const = 0;

    // Walks `sub_key` (a backslash path; empty parts are skipped) from key `parent`. With `create`
    // the missing keys on the way are made, all in one transaction. Gives the key reached and the
    // walked names in their stored case, joined with backslashes ("" for an empty path).
    virtual int32_t open_key(int64_t parent, std::string_view sub_key, bool create, int64_t& id,
                             std::string& stored_path) = 0;

    // Deletes the key at `sub_key` below `parent` (never `parent` itself) with its values; without
    // `tree` a key that has sub-keys is refused with ERROR_ACCESS_DENIED.
    virtual int32_t delete_key(int64_t parent, std::string_view sub_key, bool tree) = 0;

    virtual int32_t query_value(int64_t key, std::string_view name, uint32_t& type, std::string& data) = 0;
    virtual int32_t set_value(int64_t key, std::string_view name, uint32_t type, std::string_view data) = 0;
    virtual int32_t delete_value(int64_t key, std::string_view name) = 0;

    // Up to `count` (at least 1) sub-key names, or values, from index `first` on, in enumeration
    // order. `at_end` tells that nothing follows the last one given. An index past the end answers
    // ERROR_NO_MORE_ITEMS. A store may give fewer than asked without being at the end.
    virtual int32_t enum_keys(int64_t key, uint32_t first, uint32_t count, std::vector<std::string>& names,
                              bool& at_end) = 0;
    virtual int32_t enum_values(int64_t key, uint32_t first, uint32_t count, std::vector<Value>& values,
                                bool& at_end) = 0;

    // Runs `body` as one transaction: what it changes through this store is kept together when it
    // answers ERROR_SUCCESS, and nothing otherwise (nor when it throws). Calls of other threads on
    // this store wait until it ends; calls inside it (nested write_together too) join it.
    virtual int32_t write_together(const std::function<int32_t()>& body) = 0;
};

// Opens the local SQLite registry file `file`, creating it (not its directory) when missing.
int32_t open_file_store(const std::string& file, std::unique_ptr<Store>& out);

// The registry of this machine over `keys`: adds the keys the operating system owns on Windows
// (TimeZoneInformation, answered from the system's time zone while `keys` does not hold it).
std::shared_ptr<Store> with_system_keys(std::unique_ptr<Store> keys);

// Gives the registry layer access to a Key's private parts.
struct KeyAccess {
    static Store* store(const Key& k) { return k.store_.get(); }
    static const std::shared_ptr<Store>& shared(const Key& k) { return k.store_; }
    static int64_t id(const Key& k) { return k.id_; }
    static void set(Key& k, std::shared_ptr<Store> s, int64_t id, std::string path) {
        k.store_ = std::move(s);
        k.id_ = id;
        k.path_ = std::move(path);
    }
};

// Makes `root` HKEY_LOCAL_MACHINE of `store`.
void open_root_key(std::shared_ptr<Store> store, Key& root);

} // namespace portico::registry
