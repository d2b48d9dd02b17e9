// operation_table.h -- one table of registry operations, run against every kind of store.
//
// Each operation works through the calls of registry.h on a root and gives its code and what it saw;
// run_operations() gives the transcript, so that two stores are compared line by line: a remote root
// and a database must answer exactly what a local file answers.
#pragma once

#include "registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace regtable {

namespace reg = portico::registry;
using namespace std::string_literals;

// Everything below a key, in enumeration order, as text: what a file holds, for before/after checks.
inline std::string dump(const reg::Key& key, int depth = 0) {
    // Two spaces of indent per level of depth.
    std::string out, indent(static_cast<size_t>(depth) * 2, ' ');
    std::string name, data;
    uint32_t type = 0;
    // Values come first, in enumeration order, as name=type:data. The type is written as a number
    // and the data as raw bytes.
    for (uint32_t i = 0; reg::enum_value(key, i, name, type, data) == reg::ERROR_SUCCESS; ++i)
        out += indent + name + "=" + std::to_string(type) + ":" + data + "\n";
    // Then each sub-key, in enumeration order, with its whole subtree below it.
    for (uint32_t i = 0; reg::enum_key(key, i, name) == reg::ERROR_SUCCESS; ++i) {
        reg::Key child;
        // A sub-key that will not open ends the dump with a marker. Later siblings are left out,
        // so two dumps still differ visibly.
        if (reg::open_key(key, name, child) != reg::ERROR_SUCCESS) return out + "unreadable\n";
        // The key's name ends with a backslash, and its contents follow one level deeper.
        out += indent + name + "\\\n" + dump(child, depth + 1);
    }
    return out;
}

// Marks an operation whose code the table does not fix. The code still goes into the transcript,
// so stores must still agree on it.
constexpr int32_t ANY = -1;

// State shared by all operations in one run. Operations open keys under labels that later
// operations use, so they only make sense in table order.
struct Ctx {
    reg::Key root;
    std::map<std::string, reg::Key> keys;
    // `operator[]` makes a closed Key the first time a label is used. `std::map` keeps references
    // valid across inserts, so a handle written here lives for the whole run.
    reg::Key& key(const std::string& name) { return keys[name]; }
};

// `run` returns the registry code and writes what it observed into the string; `expected` is
// checked unless it is ANY.
struct Op {
    const char* what;
    int32_t expected;
    std::function<int32_t(Ctx&, std::string&)> run;
};

// Writes `count` binary values v0, v1, … inside one `write_together`. Each value is `size` bytes
// of one letter, 'a' + i % 26; for example v27 holds 'b's. The first failure ends the body and its
// code is returned.
inline int32_t set_many_values(const reg::Key& key, int count, size_t size) {
    return reg::write_together(key, [&]() -> int32_t {
        for (int i = 0; i < count; ++i) {
            std::string data(size, static_cast<char>('a' + i % 26));
            if (int32_t err = reg::set_value(key, "v" + std::to_string(i), reg::REG_BINARY, data)) return err;
        }
        return reg::ERROR_SUCCESS;
    });
}

// Built once on first call. The order is part of the test: keys, values and counts set by earlier
// entries are what later entries read, delete or count.
inline const std::vector<Op>& operations() {
    static const std::vector<Op> ops = {
        {"create a key", 0,
         [](Ctx& c, std::string& out) {
             // A path of three names. The later "delete a key that has sub-keys" step relies on
             // SOFTWARE\Arvel existing as a parent of WebServer.
             int32_t err = reg::create_key(c.root, "SOFTWARE\\Arvel\\WebServer", c.key("ws"));
             out = c.key("ws").path();
             return err;
         }},
        {"open it in other letters", 0,
         [](Ctx& c, std::string& out) {
             // Other letter case, a doubled separator and a trailing backslash must still reach
             // the same key in every store.
             int32_t err = reg::open_key(c.root, "software\\\\ARVEL\\webserver\\", c.key("ws2"));
             out = c.key("ws2").path();
             return err;
         }},
        {"open a missing key", reg::ERROR_FILE_NOT_FOUND,
         [](Ctx& c, std::string&) { return reg::open_key(c.root, "SOFTWARE\\Missing", c.key("x")); }},
        {"open with an empty path", 0,
         [](Ctx& c, std::string& out) {
             // An empty path gives a second handle to the same key.
             int32_t err = reg::open_key(c.key("ws"), "", c.key("self"));
             out = c.key("self").path();
             return err;
         }},
        {"set a string", 0,
         [](Ctx& c, std::string&) { return reg::set_string(c.key("ws"), "ServerRoot", "/srv/a"); }},
        {"set a number", 0,
         [](Ctx& c, std::string&) { return reg::set_number(c.key("ws"), "TCP Port", 8080); }},
        {"set binary bytes", 0,
         [](Ctx& c, std::string&) {
             // The `s` suffix keeps all four bytes, including the zeros at both ends.
             return reg::set_value(c.key("ws"), "Blob", reg::REG_BINARY, "\x00\x01\xff\x00"s);
         }},
        {"replace a value in other letters", 0,
         [](Ctx& c, std::string&) { return reg::set_string(c.key("ws2"), "SERVERROOT", "/srv/b"); }},
        {"read a string", 0,
         [](Ctx& c, std::string& out) { return reg::query_string(c.key("ws"), "serverroot", out); }},
        {"read a number", 0,
         [](Ctx& c, std::string& out) {
             uint32_t n = 0;
             // The value name is matched without regard to letter case.
             int32_t err = reg::query_number(c.key("ws"), "TCP PORT", n);
             out = std::to_string(n);
             return err;
         }},
        {"read binary bytes", 0,
         [](Ctx& c, std::string& out) {
             uint32_t type = 0;
             // The data bytes followed by "/" and the type number, so both are compared.
             int32_t err = reg::query_value(c.key("ws"), "Blob", type, out);
             out += "/" + std::to_string(type);
             return err;
         }},
        {"read a number as a string", reg::ERROR_INVALID_PARAMETER,
         [](Ctx& c, std::string& out) { return reg::query_string(c.key("ws"), "TCP Port", out); }},
        {"read into a small buffer", reg::ERROR_MORE_DATA,
         [](Ctx& c, std::string& out) {
             // A 4-byte buffer is too small for the stored "/srv/b". The size written back is
             // recorded, so stores must agree on it too.
             char buf[4];
             uint32_t type = 0, size = sizeof buf;
             int32_t err = reg::query_value(c.key("ws"), "ServerRoot", type, buf, size);
             out = std::to_string(size);
             return err;
         }},
        {"read a missing value", reg::ERROR_FILE_NOT_FOUND,
         [](Ctx& c, std::string& out) { return reg::query_string(c.key("ws"), "Nothing", out); }},
        {"values in creation order", 0,
         [](Ctx& c, std::string& out) {
             std::string name, data;
             uint32_t type = 0, i = 0;
             // ERROR_NO_MORE_ITEMS is the normal end of the list and is turned into 0. Any other
             // code is returned as a failure.
             int32_t err;
             while ((err = reg::enum_value(c.key("ws"), i++, name, type, data)) == 0)
                 out += name + ",";
             return err == reg::ERROR_NO_MORE_ITEMS ? 0 : err;
         }},
        {"a value index past the end", reg::ERROR_NO_MORE_ITEMS,
         [](Ctx& c, std::string&) {
             std::string name, data;
             uint32_t type = 0;
             // ws holds three values by now: ServerRoot, TCP Port and Blob, at indices 0 to 2.
             // Index 3 is past the end.
             return reg::enum_value(c.key("ws"), 3, name, type, data);
         }},
        {"sub-keys in alphabetical order", 0,
         [](Ctx& c, std::string& out) {
             // Mixed case and punctuation test the sort order. Each new key's handle is kept under
             // its own name, so later steps can use "alpha" and "gamma".
             for (const char* n : {"gamma", "Beta", "alpha", "/~stats", "*allow"})
                 if (int32_t err = reg::create_key(c.key("ws"), n, c.key(n))) return err;
             std::string name;
             uint32_t i = 0;
             int32_t err;
             while ((err = reg::enum_key(c.key("ws"), i++, name)) == 0)
                 out += name + ",";
             return err == reg::ERROR_NO_MORE_ITEMS ? 0 : err;
         }},
        {"delete a key that has sub-keys", reg::ERROR_ACCESS_DENIED,
         [](Ctx& c, std::string&) { return reg::delete_key(c.root, "SOFTWARE\\Arvel"); }},
        {"delete a key through its own handle", reg::ERROR_ACCESS_DENIED,
         [](Ctx& c, std::string&) { return reg::delete_key(c.key("alpha"), ""); }},
        {"delete a missing key", reg::ERROR_FILE_NOT_FOUND,
         [](Ctx& c, std::string&) { return reg::delete_key(c.key("ws"), "delta"); }},
        {"delete a key", 0, [](Ctx& c, std::string&) { return reg::delete_key(c.key("ws"), "ALPHA"); }},
        {"delete a missing value", reg::ERROR_FILE_NOT_FOUND,
         [](Ctx& c, std::string&) { return reg::delete_value(c.key("ws"), "Nothing"); }},
        {"delete a value", 0, [](Ctx& c, std::string&) { return reg::delete_value(c.key("ws"), "blob"); }},
        {"names with backslashes and zero bytes", 0,
         [](Ctx& c, std::string& out) {
             // Value names, unlike key paths, may hold backslashes, and one is looked up again in
             // other letters.
             if (int32_t err = reg::set_string(c.key("ws"), "C:\\dir\\name", "a\\b")) return err;
             // The `s` suffix keeps the zero byte inside both the name and the data.
             if (int32_t err = reg::set_string(c.key("ws"), "zero\0name"s, "z\0z"s)) return err;
             std::string a, b;
             int32_t ea = reg::query_string(c.key("ws"), "c:\\DIR\\name", a);
             uint32_t type = 0;
             int32_t eb = reg::query_value(c.key("ws"), "zero\0name"s, type, b);
             out = std::to_string(ea) + ":" + a + "|" + std::to_string(eb) + ":" + b;
             // Returns 0 because both codes are already in `out`.
             return 0;
         }},
        {"a key name with a zero byte", ANY,
         [](Ctx& c, std::string& out) {
             // A zero byte inside a key name. The path recorded shows what each store made of it.
             int32_t err = reg::create_key(c.key("ws"), "odd\0key"s, c.key("odd"));
             out = c.key("odd").path();
             return err;
         }},
        {"a handle to a key deleted meanwhile", reg::ERROR_KEY_DELETED,
         [](Ctx& c, std::string& out) {
             // Removes gamma while the handle opened for it in the sub-key step is still held.
             if (int32_t err = reg::delete_tree(c.root, "SOFTWARE\\Arvel\\WebServer\\gamma")) return err;
             std::string name;
             int32_t e1 = reg::set_string(c.key("gamma"), "v", "x");
             int32_t e2 = reg::enum_key(c.key("gamma"), 0, name);
             int32_t e3 = reg::create_key(c.key("gamma"), "below", c.key("below"));
             out = std::to_string(e1) + "," + std::to_string(e2) + "," + std::to_string(e3);
             // All four calls go through the stale handle. The first three codes go into `out`,
             // and the last is the one checked against the table.
             return reg::query_string(c.key("gamma"), "v", name);
         }},
        {"the system's time-zone key", 0,
         [](Ctx& c, std::string& out) {
             // The table expects this key to exist in a freshly opened store.
             reg::Key& tz = c.key("tz");
             if (int32_t err =
                     reg::open_key(c.root, "System\\CurrentControlSet\\Control\\TimeZoneInformation", tz))
                 return err;
             // Starts at 1, so a read that fails without writing shows 1 in the transcript.
             uint32_t bias = 1;
             int32_t err = reg::query_number(tz, "Bias", bias);
             out = tz.path() + " " + std::to_string(bias) + " " +
                   std::to_string(reg::set_number(tz, "Bias", 5));
             return err;
         }},
        {"write together: committed", 0,
         [](Ctx& c, std::string& out) {
             // Nothing in this step fails, so both values must be readable afterwards.
             int32_t err = reg::write_together(c.root, [&]() -> int32_t {
                 if (int32_t e = reg::set_string(c.key("ws"), "One", "1")) return e;
                 // Nested: joins the outer transaction.
                 return reg::write_together(c.root, [&] { return reg::set_string(c.key("ws"), "Two", "2"); });
             });
             std::string one, two;
             reg::query_string(c.key("ws"), "One", one);
             reg::query_string(c.key("ws"), "Two", two);
             out = one + two;
             return err;
         }},
        {"write together: rolled back", reg::ERROR_ACCESS_DENIED,
         [](Ctx& c, std::string& out) {
             // The last step fails because SOFTWARE still has sub-keys. The whole body must then
             // be undone: "Three" and SOFTWARE\Half are both checked for absence.
             int32_t err = reg::write_together(c.root, [&]() -> int32_t {
                 // These codes are not checked; only the body's final code decides the outcome.
                 reg::set_string(c.key("ws"), "Three", "3");
                 reg::create_key(c.root, "SOFTWARE\\Half", c.key("half"));
                 return reg::delete_key(c.root, "SOFTWARE");
             });
             std::string three;
             reg::Key half;
             out = std::to_string(reg::query_string(c.key("ws"), "Three", three)) + "," +
                   std::to_string(reg::open_key(c.root, "SOFTWARE\\Half", half));
             return err;
         }},
        {"write together: the body throws", 0,
         [](Ctx& c, std::string& out) {
             try {
                 // The exception must come out of `write_together` to this catch. Whether "Four"
                 // was kept is recorded, not fixed.
                 reg::write_together(c.root, [&]() -> int32_t {
                     reg::set_string(c.key("ws"), "Four", "4");
                     throw std::runtime_error("body failed");
                 });
                 out = "no exception";
             } catch (const std::runtime_error& e) {
                 out = e.what();
             }
             std::string four;
             out += "," + std::to_string(reg::query_string(c.key("ws"), "Four", four));
             return 0;
         }},
        {"a value of 1 MiB", 0,
         [](Ctx& c, std::string& out) {
             // The pattern is i*7 + i/251, cut to one byte, so it does not repeat every 256 bytes.
             // For example, i = 300 gives 2101, which is 53 as a byte.
             std::string big(1 << 20, '\0');
             for (size_t i = 0; i < big.size(); ++i)
                 big[i] = static_cast<char>(i * 7 + i / 251);
             if (int32_t err = reg::set_value(c.key("ws"), "Big", reg::REG_BINARY, big)) return err;
             uint32_t type = 0;
             std::string back;
             int32_t err = reg::query_value(c.key("ws"), "Big", type, back);
             // Only "same" or "different" goes into the transcript, not a megabyte of data.
             out = back == big ? "same" : "different";
             return err;
         }},
        {"1,500 values of 2 KiB enumerated", 0,
         [](Ctx& c, std::string& out) {
             if (int32_t err = reg::create_key(c.root, "Many", c.key("many"))) return err;
             // 1500 × 2048 bytes, about 3 MB, written in one `write_together`.
             if (int32_t err = set_many_values(c.key("many"), 1500, 2048)) return err;
             std::string name, data;
             uint32_t type = 0, i = 0, bad = 0;
             int32_t err;
             // Counts values whose name is not v<i> or whose data is not the expected letter.
             while ((err = reg::enum_value(c.key("many"), i, name, type, data)) == 0) {
                 if (name != "v" + std::to_string(i) ||
                     data != std::string(2048, static_cast<char>('a' + i % 26)))
                     ++bad;
                 ++i;
             }
             // For example, "1500 values, 0 wrong, then" followed by the code that ended the loop.
             out = std::to_string(i) + " values, " + std::to_string(bad) + " wrong, then " +
                   std::to_string(err);
             return 0;
         }},
        {"1,100 sub-keys enumerated", 0,
         [](Ctx& c, std::string& out) {
             // Created from highest to lowest, so an ordered enumeration must come from sorting,
             // not from the order of insertion.
             int32_t err = reg::write_together(c.root, [&]() -> int32_t {
                 for (int i = 0; i < 1100; ++i) {
                     reg::Key k;
                     char name[16];
                     // Zero padding makes string order equal number order; i = 0 gives "K01099".
                     std::snprintf(name, sizeof name, "K%05d", 1099 - i);
                     if (int32_t e = reg::create_key(c.key("many"), name, k)) return e;
                 }
                 return 0;
             });
             if (err) return err;
             std::string name, previous;
             uint32_t i = 0, unordered = 0;
             while (reg::enum_key(c.key("many"), i, name) == 0) {
                 // `previous` starts empty, so the first name always passes. A repeat or a step
                 // backwards counts as out of order.
                 if (name <= previous) ++unordered;
                 previous = name;
                 ++i;
             }
             out = std::to_string(i) + " keys, " + std::to_string(unordered) + " out of order";
             return 0;
         }},
        {"delete every value, always at index 0", 0,
         [](Ctx& c, std::string& out) {
             if (int32_t err = reg::create_key(c.root, "Few", c.key("few"))) return err;
             if (int32_t err = set_many_values(c.key("few"), 70, 16)) return err;
             std::string name, data;
             uint32_t type = 0;
             int deleted = 0;
             // Each delete shifts the remaining values down, so index 0 reaches every one. The
             // loop ends when the key is empty, after 70 deletes.
             while (reg::enum_value(c.key("few"), 0, name, type, data) == 0) {
                 if (int32_t err = reg::delete_value(c.key("few"), name)) return err;
                 ++deleted;
             }
             out = std::to_string(deleted);
             return 0;
         }},
        {"delete a tree", 0,
         [](Ctx& c, std::string& out) {
             // Given in lower case, this removes Arvel and everything below it. The code for
             // reopening it afterwards is recorded.
             int32_t err = reg::delete_tree(c.root, "software\\arvel");
             reg::Key gone;
             out = std::to_string(reg::open_key(c.root, "SOFTWARE\\Arvel", gone));
             return err;
         }},
    };
    return ops;
}

// Takes ownership of the root. Every handle opened in the run lives in the Ctx and goes when it
// does.
inline std::vector<std::string> run_operations(reg::Key root) {
    Ctx c;
    c.root = std::move(root);
    std::vector<std::string> transcript;
    for (const auto& op : operations()) {
        // Failures inside an operation carry its name.
        SCOPED_TRACE(op.what);
        std::string out;
        int32_t code = op.run(c, out);
        if (op.expected != ANY) {
            EXPECT_EQ(code, op.expected);
        }
        // One line per operation, "what: code out". Two stores are compared on these lines.
        transcript.push_back(std::string(op.what) + ": " + std::to_string(code) + " " + out);
    }
    return transcript;
}

} // namespace regtable
