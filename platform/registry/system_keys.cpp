// system_keys.cpp -- the keys that the operating system owns on Windows, over a store of our own.
//
// `HKLM\\SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation` is the system's key: while the store
// does not hold it, it is answered from the system time zone and cannot be written. Everything else
// passes to the store unchanged.
#include "store.h"

#include <ctime>
#include <string>
#include <vector>

namespace portico::registry {

namespace {

constexpr int64_t TIME_ZONE_ID = -1; // the synthetic TimeZoneInformation key
// The path of the time-zone key below HKEY_LOCAL_MACHINE, one part after the other.
constexpr std::string_view TIME_ZONE_PARTS[] = {"SYSTEM", "CurrentControlSet", "Control",
                                                "TimeZoneInformation"};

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

class SystemKeys final : public Store {
  public:
    explicit SystemKeys(std::unique_ptr<Store> keys) : keys_(std::move(keys)) {}

    int64_t root() const override { return keys_->root(); }

    int32_t open_key(int64_t parent, std::string_view sub_key, bool create, int64_t& id,
                     std::string& stored_path) override {
        if (parent == TIME_ZONE_ID) {
            if (!split_path(sub_key).empty()) return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
            id = TIME_ZONE_ID;
            stored_path.clear();
            return ERROR_SUCCESS;
        }
        int32_t err = keys_->open_key(parent, sub_key, create, id, stored_path);
        if (err != ERROR_FILE_NOT_FOUND || create || !names_time_zone_key(parent, sub_key)) return err;
        id = TIME_ZONE_ID;
        stored_path.clear();
        auto parts = split_path(sub_key);
        for (size_t i = std::size(TIME_ZONE_PARTS) - parts.size(); i < std::size(TIME_ZONE_PARTS); ++i) {
            if (!stored_path.empty()) stored_path += '\\';
            stored_path += TIME_ZONE_PARTS[i];
        }
        return ERROR_SUCCESS;
    }

    int32_t delete_key(int64_t parent, std::string_view sub_key, bool tree) override {
        if (parent == TIME_ZONE_ID) return ERROR_ACCESS_DENIED;
        return keys_->delete_key(parent, sub_key, tree);
    }

    int32_t query_value(int64_t key, std::string_view name, uint32_t& type, std::string& data) override {
        if (key != TIME_ZONE_ID) return keys_->query_value(key, name, type, data);
        for (const auto& v : time_zone_values()) {
            if (!iequals(v.name, name)) continue;
            type = v.type;
            data = v.data;
            return ERROR_SUCCESS;
        }
        return ERROR_FILE_NOT_FOUND;
    }

    int32_t set_value(int64_t key, std::string_view name, uint32_t type, std::string_view data) override {
        if (key == TIME_ZONE_ID) return ERROR_ACCESS_DENIED;
        return keys_->set_value(key, name, type, data);
    }

    int32_t delete_value(int64_t key, std::string_view name) override {
        if (key == TIME_ZONE_ID) return ERROR_ACCESS_DENIED;
        return keys_->delete_value(key, name);
    }

    int32_t enum_keys(int64_t key, uint32_t first, uint32_t count, std::vector<std::string>& names,
                      bool& at_end) override {
        if (key == TIME_ZONE_ID) return ERROR_NO_MORE_ITEMS;
        return keys_->enum_keys(key, first, count, names, at_end);
    }

    int32_t enum_values(int64_t key, uint32_t first, uint32_t count, std::vector<Value>& values,
                        bool& at_end) override {
        if (key != TIME_ZONE_ID) return keys_->enum_values(key, first, count, values, at_end);
        auto all = time_zone_values();
        if (first >= all.size()) return ERROR_NO_MORE_ITEMS;
        values.clear();
        for (size_t i = first; i < all.size() && values.size() < count; ++i)
            values.push_back({all[i].name, all[i].type, all[i].data});
        at_end = first + values.size() >= all.size();
        return ERROR_SUCCESS;
    }

    int32_t write_together(const std::function<int32_t()>& body) override {
        return keys_->write_together(body);
    }

  private:
    // Whether `sub_key` below `parent` is the time-zone key: its parts are the last ones of the
    // key's path, and `parent` is the key the first ones lead to.
    bool names_time_zone_key(int64_t parent, std::string_view sub_key) {
        auto parts = split_path(sub_key);
        size_t total = std::size(TIME_ZONE_PARTS);
        if (parts.empty() || parts.size() > total) return false;
        size_t skip = total - parts.size();
        for (size_t i = 0; i < parts.size(); ++i)
            if (!iequals(parts[i], TIME_ZONE_PARTS[skip + i])) return false;
        if (skip == 0) return parent == keys_->root();
        std::string above;
        for (size_t i = 0; i < skip; ++i) {
            if (i) above += '\\';
            above += TIME_ZONE_PARTS[i];
        }
        int64_t id = 0;
        std::string stored;
        return keys_->open_key(keys_->root(), above, false, id, stored) == ERROR_SUCCESS && id == parent;
    }

    std::unique_ptr<Store> keys_;
};

} // namespace

std::shared_ptr<Store> with_system_keys(std::unique_ptr<Store> keys) {
    return std::make_shared<SystemKeys>(std::move(keys));
}

} // namespace portico::registry
