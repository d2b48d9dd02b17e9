// main.cpp -- portico-reg, the command line over the suite's registry.
//
// The registry file is $PORTICO_REGISTRY (a file, or a PostgreSQL database by its URI), else
// /var/lib/portico/registry.db; with "-r MACHINE" every command works on that machine's registry
// instead, over SSH. "portico-reg copy FROM TO" copies a whole registry from one store to another. KEY is a
// path below HKEY_LOCAL_MACHINE written with backslashes; every failure prints one line to standard error and
// ends with exit code 1. "portico-reg serve" is the far side of a remote registry (remote.h).
#include "registry.h"
#include "remote.h"
#include "seed_import.h"
#include "seedfile.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace reg = portico::registry;
namespace seed = portico::seedfile;

namespace {

// Printed as it stands by --help; each doubled backslash in the literal comes out single, so
// "\\\\host" shows as \\host.
const char* const USAGE =
    "usage: portico-reg [-r MACHINE] import FILE --under KEY\n"
    "       portico-reg [-r MACHINE] set KEY NAME sz|binary|dword DATA\n"
    "       portico-reg [-r MACHINE] get KEY NAME\n"
    "       portico-reg [-r MACHINE] delete KEY [NAME] | delete --tree KEY\n"
    "       portico-reg [-r MACHINE] list KEY [--recursive]\n"
    "       portico-reg [-r MACHINE] export KEY\n"
    "       portico-reg copy [--replace] FROM TO\n"
    "       portico-reg serve\n"
    "The registry file is $PORTICO_REGISTRY, else /var/lib/portico/registry.db; a postgresql:// URI there\n"
    "names a database. With -r, the registry of MACHINE (host, \\\\host, user@host or host:port) over ssh;\n"
    "serve is the far side of that connection. copy writes every key and value of FROM into TO, each a\n"
    "registry file, a postgresql:// URI or \\\\MACHINE; TO must be empty unless --replace is given.\n";

// The machine named with -r; empty for this machine's registry file.
std::string remote_machine;

// Raised by every failing step; main prints it as the one line on standard error.
struct Failure {
    // Only the reason: main puts "portico-reg: " in front of it and ends the line.
    std::string message;
};

// Failing throws instead of exiting, so the stack unwinds, the destructors of open keys run, and
// main prints the message and returns 1.
[[noreturn]] void fail(std::string message) {
    throw Failure{std::move(message)};
}

// Joins the library's text for a code with the number itself, so the line reads "<text> (error N)"
// for whatever code N the call returned.
std::string describe(int32_t code) {
    return reg::error_text(code) + " (error " + std::to_string(code) + ")";
}

// Wraps the text in double quotes with nothing escaped inside; it is used only to set names apart
// in messages.
std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    out += s;
    out += '"';
    return out;
}

// Accepts "HKEY_LOCAL_MACHINE\..." and "HKLM\..." as well as a bare path; drops edge backslashes.
std::string normalize_key(std::string_view key) {
    // The prefix match ignores case, and the prefix must be the whole key or be followed by a
    // backslash, so "hklm\\Software\\" becomes "\\Software\\" while "HKLMFoo" is kept. At most one
    // prefix is removed because of the break.
    for (std::string_view prefix : {"HKEY_LOCAL_MACHINE", "HKLM"}) {
        if (key.size() >= prefix.size() && strncasecmp(key.data(), prefix.data(), prefix.size()) == 0 &&
            (key.size() == prefix.size() || key[prefix.size()] == '\\')) {
            key.remove_prefix(prefix.size());
            break;
        }
    }
    // Any number of leading and trailing backslashes go, so "HKLM", "\\" and "" all become the
    // empty path, which stands for HKEY_LOCAL_MACHINE itself.
    while (!key.empty() && key.front() == '\\')
        key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    return std::string(key);
}

// The empty path is the root key; messages show it by its full name instead of as "".
std::string key_label(const std::string& key) {
    return key.empty() ? "HKEY_LOCAL_MACHINE" : key;
}

// A file path is shown quoted as given. In both cases the library supplies the reason for the
// code.
std::string open_failure(const std::string& file, int32_t err) {
    // A database is named without its password.
    if (reg::is_database_uri(file))
        return "cannot open registry database " + reg::printable_location(file) + ": " +
               reg::open_failure_reason(file, err);
    return "cannot open registry file " + quoted(file) + ": " + reg::open_failure_reason(file, err);
}

// Opens HKEY_LOCAL_MACHINE. Commands that only read or delete never create a registry file: a mistyped
// path is reported instead of leaving an empty registry behind.
reg::Key open_remote_root(bool create_file) {
    // Fails through fail() on every error path, so the end of the function is never reached
    // without a return value.
    reg::Key root;
    // Read only after a failure: far_file is the registry file named on the far side, and
    // shell_said is what the remote shell printed.
    reg::RemoteReport report;
    int32_t err =
        reg::connect_remote_registry(remote_machine, reg::RemoteOptions{create_file}, root, &report);
    if (err == reg::ERROR_SUCCESS) return root;
    std::string on = " on " + quoted(remote_machine);
    // The order of tests matters. An invalid parameter before any far file is known blames the
    // machine name. A missing file once the far side named one blames that file. Any other error
    // with a far file blames the file. Only then is it a connection failure.
    if (err == reg::ERROR_INVALID_PARAMETER && report.far_file.empty())
        fail(quoted(remote_machine) + " is not a machine name (host, \\\\host, user@host or host:port)");
    if (err == reg::ERROR_FILE_NOT_FOUND && !report.far_file.empty())
        fail("registry file " + quoted(report.far_file) + on + " does not exist");
    if (!report.far_file.empty())
        fail("cannot open registry file " + quoted(report.far_file) + on + ": " + describe(err));
    std::string message = "Failed to connect to registry" + on + ": " + describe(err);
    // The remote shell's own last word says why, in one line.
    std::string said = report.shell_said;
    // Keeps only the text after the last newline. "a\nPermission denied" gives "Permission
    // denied", while output that ends with "\n" leaves nothing, so no "; " part is added.
    if (auto nl = said.rfind('\n'); nl != std::string::npos) said.erase(0, nl + 1);
    if (!said.empty()) message += "; " + said;
    fail(message);
}

reg::Key open_file_root(const std::string& file, bool create_file) {
    // Only a missing plain file gets the "does not exist" line, and only when the command may not
    // create one. Other stat errors, such as a denied directory, fall through to
    // open_registry_file, which reports its own reason.
    struct stat st {};
    if (!create_file && !reg::is_database_uri(file) && ::stat(file.c_str(), &st) != 0 && errno == ENOENT)
        fail("registry file " + quoted(file) + " does not exist");
    reg::Key root;
    if (int32_t err = reg::open_registry_file(file, root); err != reg::ERROR_SUCCESS)
        fail(open_failure(file, err));
    return root;
}

// -r wins over $PORTICO_REGISTRY and the default path; registry_file_path chooses between those
// two.
reg::Key open_root(bool create_file) {
    if (!remote_machine.empty()) return open_remote_root(create_file);
    return open_file_root(reg::registry_file_path(), create_file);
}

// A registry named on the command line: "\\MACHINE", a database URI or a file.
reg::Key open_location(const std::string& location, bool create_file) {
    // Starting with two backslashes marks a remote location. It is stored in remote_machine with
    // its backslashes because open_remote_root takes the machine from there. In copy, opening TO
    // after FROM overwrites it.
    if (location.rfind("\\\\", 0) == 0) {
        remote_machine = location;
        return open_remote_root(create_file);
    }
    return open_file_root(location, create_file);
}

// A missing key gets its own message; every other error code is shown with describe().
reg::Key open_existing(const reg::Key& root, const std::string& key) {
    reg::Key out;
    int32_t err = reg::open_key(root, key, out);
    if (err == reg::ERROR_FILE_NOT_FOUND) fail("key " + quoted(key_label(key)) + " not found");
    if (err != reg::ERROR_SUCCESS) fail("cannot open key " + quoted(key_label(key)) + ": " + describe(err));
    return out;
}

reg::Key create(const reg::Key& root, const std::string& key) {
    reg::Key out;
    if (int32_t err = reg::create_key(root, key, out); err != reg::ERROR_SUCCESS)
        fail("cannot create key " + quoted(key_label(key)) + ": " + describe(err));
    return out;
}

// The empty name is the key's unnamed value, shown as (default) instead of "".
std::string value_label(std::string_view name) {
    return name.empty() ? "(default)" : quoted(name);
}

// Reads the first four bytes as little-endian, so the caller must pass at least four; both callers
// check for exactly four. Bytes 01 00 00 80 give 0x80000001, that is 2147483649.
uint32_t le32_value(std::string_view data) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    return value;
}

// Bytes as "hex:01,ff,...", the way seed files write them.
std::string hex_bytes(std::string_view data) {
    std::string out = "hex:";
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(data[i]));
        out += buf;
    }
    return out;
}

// A number argument: decimal (a leading "-" wraps to 32 bits, for values such as a time-zone bias)
// or hexadecimal with "0x".
bool parse_number(std::string_view text, uint32_t& value) {
    // On failure value is left untouched. Empty text, "-" alone and "0x" alone all fail: "0x"
    // needs a digit after it to count as hexadecimal, so it is read as decimal and stops at 'x'. A
    // minus disables hexadecimal, so "-0x10" fails.
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (!negative && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t n = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // The bound is checked after every digit, which keeps n at most 2^32 before the next
        // multiply, so the 64-bit sum cannot overflow.
        n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Negative numbers may reach 2^31 ("-2147483648"); positive ones reach 0xFFFFFFFF
        // ("4294967295" or "0xffffffff").
        if (n > (negative ? 0x80000000ull : 0xFFFFFFFFull)) return false;
    }
    // Negating in 64 bits first makes "-60" become 4294967236 (0xFFFFFFC4), and "-0" stays 0.
    value = negative ? static_cast<uint32_t>(-static_cast<int64_t>(n)) : static_cast<uint32_t>(n);
    return true;
}

// Reads the whole seed file into memory in 64 KiB chunks and retries reads cut short by a signal.
std::string read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot read seed file " + quoted(path) + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is kept before close, which could change it, so the message gives the read's
            // own error.
            int saved = errno;
            ::close(fd);
            fail("cannot read seed file " + quoted(path) + ": " + std::strerror(saved));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Writes the parsed sections below `under` in one transaction: all of them, or nothing when one
// fails. A value that already exists keeps its data.
void cmd_import(const std::string& file, const std::string& under) {
    // Reading and parsing come before open_root(true), so a seed file that cannot be read or
    // parsed never creates an empty registry file.
    std::string text = read_file(file);
    std::vector<seed::Section> sections;
    seed::ParseError error;
    if (!seed::parse(text, sections, error))
        fail(file + ":" + std::to_string(error.line) + ": " + error.message + "; nothing imported");

    reg::Key root = open_root(true);
    std::string failure;
    // import_sections fills failure with the reason when it returns an error; the suffix tells the
    // user the registry was left as it was.
    if (seed::import_sections(root, under, sections, file, failure) != reg::ERROR_SUCCESS)
        fail(failure + "; nothing imported");
}

void cmd_set(const std::string& key_path, const std::string& name, std::string_view type,
             std::string_view data) {
    // Type and data are checked before the registry is opened, so a bad argument creates neither a
    // registry file nor a key.
    uint32_t reg_type;
    std::string bytes;
    if (type == "sz") {
        reg_type = reg::REG_SZ;
        bytes = std::string(data);
    } else if (type == "binary" || type == "dword") {
        // Both binary and dword are stored as exactly four bytes taken from one 32-bit number.
        // "binary" here does not take a free byte string.
        reg_type = type == "binary" ? reg::REG_BINARY : reg::REG_DWORD;
        uint32_t value = 0;
        if (!parse_number(data, value))
            fail("value " + value_label(name) + ": " + quoted(data) +
                 " is not a 32-bit number (decimal or 0x hexadecimal)");
        // Least significant byte first, the order le32_value reads back. "-60" gives c4 ff ff ff,
        // and "0x10" gives 10 00 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    } else {
        fail("unknown value type " + quoted(type) + " (sz, binary or dword)");
    }
    reg::Key root = open_root(true);
    // The key is created along the given path when needed; the root itself is the empty path.
    reg::Key key = create(root, key_path);
    if (int32_t err = reg::set_value(key, name, reg_type, bytes); err != reg::ERROR_SUCCESS)
        fail("cannot set value " + value_label(name) + " in key " + quoted(key_label(key_path)) + ": " +
             describe(err));
}

// Opens without creating, so asking about a mistyped registry path reports it as missing.
void cmd_get(const std::string& key_path, const std::string& name) {
    reg::Key root = open_root(false);
    reg::Key key = open_existing(root, key_path);
    uint32_t type = 0;
    std::string data;
    int32_t err = reg::query_value(key, name, type, data);
    if (err == reg::ERROR_FILE_NOT_FOUND)
        fail("value " + value_label(name) + " not found in key " + quoted(key_label(key_path)));
    if (err != reg::ERROR_SUCCESS)
        fail("cannot read value " + value_label(name) + " in key " + quoted(key_label(key_path)) + ": " +
             describe(err));
    if (type == reg::REG_SZ) {
        // A string is printed only up to its first NUL byte.
        if (auto nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
        std::cout << data << '\n';
    } else if ((type == reg::REG_DWORD || type == reg::REG_BINARY) && data.size() == 4) {
        // Four-byte dword and binary values print as unsigned decimal, so a value set as "-60"
        // reads back as 4294967236. Any other type or size prints as hex.
        std::cout << le32_value(data) << '\n';
    } else {
        std::cout << hex_bytes(data) << '\n';
    }
}

// names holds at most one name, because run allows at most two operands. A name given means that
// value is deleted and the key stays.
void cmd_delete(const std::string& key_path, const std::vector<std::string>& names, bool tree) {
    reg::Key root = open_root(false);
    if (!names.empty()) {
        reg::Key key = open_existing(root, key_path);
        int32_t err = reg::delete_value(key, names[0]);
        if (err == reg::ERROR_FILE_NOT_FOUND)
            fail("value " + value_label(names[0]) + " not found in key " + quoted(key_label(key_path)));
        if (err != reg::ERROR_SUCCESS)
            fail("cannot delete value " + value_label(names[0]) + " in key " + quoted(key_label(key_path)) +
                 ": " + describe(err));
        return;
    }
    // Applies only to deleting keys; a value of the root key may still be deleted.
    if (key_path.empty()) fail("refusing to delete HKEY_LOCAL_MACHINE itself");
    int32_t err = tree ? reg::delete_tree(root, key_path) : reg::delete_key(root, key_path);
    if (err == reg::ERROR_FILE_NOT_FOUND) fail("key " + quoted(key_path) + " not found");
    // Without --tree, access denied is reported as the key still having sub-keys, and the message
    // points to --tree.
    if (err == reg::ERROR_ACCESS_DENIED && !tree)
        fail("cannot delete key " + quoted(key_path) + ": it has sub-keys (use --tree)");
    if (err != reg::ERROR_SUCCESS) fail("cannot delete key " + quoted(key_path) + ": " + describe(err));
}

// Sub-key names in enumeration order.
std::vector<std::string> sub_keys(const reg::Key& key) {
    // Asks for index 0, 1, 2 and so on until the library reports no more items. Any other error
    // ends the whole command.
    std::vector<std::string> names;
    for (uint32_t i = 0;; ++i) {
        std::string name;
        int32_t err = reg::enum_key(key, i, name);
        if (err == reg::ERROR_NO_MORE_ITEMS) return names;
        if (err != reg::ERROR_SUCCESS)
            fail("cannot list the sub-keys of " + quoted(key_label(key.path())) + ": " + describe(err));
        names.push_back(std::move(name));
    }
}

// One enumerated value: its name (empty for the default), its type code and its raw data bytes.
struct Value {
    std::string name;
    uint32_t type = 0;
    std::string data;
};

std::vector<Value> values_of(const reg::Key& key) {
    std::vector<Value> values;
    for (uint32_t i = 0;; ++i) {
        Value v;
        int32_t err = reg::enum_value(key, i, v.name, v.type, v.data);
        if (err == reg::ERROR_NO_MORE_ITEMS) return values;
        if (err != reg::ERROR_SUCCESS)
            fail("cannot list the values of " + quoted(key_label(key.path())) + ": " + describe(err));
        values.push_back(std::move(v));
    }
}

// A value's data for people: strings in quotes with control characters shown as \xNN, numbers in
// decimal with their type, other bytes in hexadecimal.
std::string readable(const Value& v) {
    // The string case escapes only bytes below 0x20 and 0x7F. A tab shows as \x09 and a NUL as
    // \x00, so unlike get this shows the whole data. Bytes from 0x80 up pass through unchanged.
    char buf[16];
    if (v.type == reg::REG_SZ) {
        std::string out = "\"";
        for (unsigned char c : v.data) {
            if (c < 0x20 || c == 0x7F) {
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }
    // A four-byte value 0xFFFFFFC4 shows as "4294967236 (dword)". A two-byte binary shows as
    // "hex:01,02 (type N)" with the numeric type code.
    if ((v.type == reg::REG_BINARY || v.type == reg::REG_DWORD) && v.data.size() == 4)
        return std::to_string(le32_value(v.data)) + (v.type == reg::REG_DWORD ? " (dword)" : " (binary)");
    return hex_bytes(v.data) + " (type " + std::to_string(v.type) + ")";
}

// Prints values first, then each sub-key name with a trailing backslash. With recursion, the
// sub-key's contents follow its name line, indented two more spaces per level. Lines are printed
// as they are found, so an error part-way leaves the earlier lines on standard output.
void list_key(const reg::Key& key, bool recursive, int depth) {
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    for (const auto& v : values_of(key))
        std::cout << indent << (v.name.empty() ? "(default)" : v.name) << " = " << readable(v) << '\n';
    for (const auto& name : sub_keys(key)) {
        std::cout << indent << name << "\\\n";
        // Without --recursive only the direct sub-key names are printed, and no child is opened.
        if (!recursive) continue;
        reg::Key child;
        if (int32_t err = reg::open_key(key, name, child); err != reg::ERROR_SUCCESS)
            fail("cannot open key " + quoted(key.path() + "\\" + name) + ": " + describe(err));
        list_key(child, true, depth + 1);
    }
}

void cmd_list(const std::string& key_path, bool recursive) {
    reg::Key root = open_root(false);
    reg::Key key = open_existing(root, key_path);
    list_key(key, recursive, 0);
}

// Writes `key` and everything below it; `rel` is its path below the exported key. A key gets a
// section of its own when it holds values or has no sub-keys (so that it is created on import).
void export_key(const reg::Key& key, const std::string& rel, std::string& out) {
    // Both lists are read before anything is written. For the exported key itself rel is "", so
    // children get paths such as "B" and "B\\D".
    auto values = values_of(key);
    auto children = sub_keys(key);
    // Example: a top key with no values and sub-keys B (holding values) and C (empty) gives
    // sections for "B" and "C" only. B is written with its values, C so that import creates it.
    if (!values.empty() || children.empty()) {
        std::string line, why;
        if (!seed::format_section(rel, line, why))
            fail("cannot export key " + quoted(key.path()) + ": " + why);
        // Each section is preceded by a blank line and followed by its entries, one per line.
        out += '\n' + line + '\n';
        for (const auto& v : values) {
            if (!seed::format_entry(v.name, v.type, v.data, line, why))
                fail("cannot export value " + value_label(v.name) + " in key " +
                     quoted(key_label(key.path())) + ": " + why);
            out += line + '\n';
        }
    }
    for (const auto& name : children) {
        reg::Key child;
        if (int32_t err = reg::open_key(key, name, child); err != reg::ERROR_SUCCESS)
            fail("cannot open key " + quoted(key.path() + "\\" + name) + ": " + describe(err));
        export_key(child, rel.empty() ? name : rel + "\\" + name, out);
    }
}

// Opens without creating and needs the key to exist before any output starts.
void cmd_export(const std::string& key_path) {
    reg::Key root = open_root(false);
    reg::Key key = open_existing(root, key_path);
    // Built whole first: a failure part-way prints nothing but the error line.
    std::string out = "; Registry seed file: the tree below " + key_label(key_path) + "\n";
    export_key(key, "", out);
    std::cout << out;
    // Flushing and then testing the stream turns a failed write into the usual error line and exit
    // code 1.
    std::cout.flush();
    if (!std::cout) fail("cannot write to standard output");
}

// Copies the values of `from` and everything below it into `to`, keeping the order of values.
int32_t copy_tree(const reg::Key& from, const reg::Key& to, std::string& failure) {
    // Values are copied before sub-keys, depth first. A failed set, open or create is returned
    // with failure filled, not thrown, so the caller of write_together gets the code and the
    // message.
    for (const auto& v : values_of(from)) {
        if (int32_t err = reg::set_value(to, v.name, v.type, v.data); err != reg::ERROR_SUCCESS) {
            failure = "cannot set value " + value_label(v.name) + " in key " + quoted(key_label(to.path())) +
                      ": " + describe(err);
            return err;
        }
    }
    for (const auto& name : sub_keys(from)) {
        reg::Key source, target;
        if (int32_t err = reg::open_key(from, name, source); err != reg::ERROR_SUCCESS) {
            // At the root from.path() is empty, so no leading backslash is added to the name.
            failure = "cannot open key " + quoted(from.path() + (from.path().empty() ? "" : "\\") + name) +
                      ": " + describe(err);
            return err;
        }
        if (int32_t err = reg::create_key(to, name, target); err != reg::ERROR_SUCCESS) {
            failure = "cannot create key " + quoted(source.path()) + ": " + describe(err);
            return err;
        }
        if (int32_t err = copy_tree(source, target, failure); err != reg::ERROR_SUCCESS) return err;
    }
    return reg::ERROR_SUCCESS;
}

// Whether two locations name one registry file (or one database URI).
bool same_registry(const std::string& a, const std::string& b) {
    // Equal text, or two plain files that both exist and share device and inode, which also
    // catches another spelling of the path or a hard link. Database URIs and paths that stat
    // cannot find match only by equal text.
    if (a == b) return true;
    struct stat sa {
    }, sb{};
    return !reg::is_database_uri(a) && !reg::is_database_uri(b) && ::stat(a.c_str(), &sa) == 0 &&
           ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Copies a whole registry in one transaction of TO: all of it arrives, or nothing changes there.
void cmd_copy(const std::string& from_location, const std::string& to_location, bool replace) {
    // Checked before anything is opened, so a registry is never emptied to be copied onto itself.
    if (same_registry(from_location, to_location)) fail("FROM and TO are the same registry");
    // FROM is opened without creating, so a mistyped FROM fails. TO may be created.
    reg::Key from = open_location(from_location, false);
    reg::Key to = open_location(to_location, true);
    std::string failure;
    // Inside this function the current content of TO is listed first. Without --replace, any key
    // or value there refuses the copy with access denied. With --replace, each top-level tree and
    // each root value is deleted, and then FROM is copied in.
    int32_t result = reg::write_together(to, [&]() -> int32_t {
        auto keys = sub_keys(to);
        auto values = values_of(to);
        if (!replace && (!keys.empty() || !values.empty())) {
            failure = "the registry " + quoted(reg::printable_location(to_location)) +
                      " is not empty (--replace writes over it)";
            return reg::ERROR_ACCESS_DENIED;
        }
        for (const auto& name : keys) {
            if (int32_t err = reg::delete_tree(to, name); err != reg::ERROR_SUCCESS) {
                failure = "cannot delete key " + quoted(name) + ": " + describe(err);
                return err;
            }
        }
        for (const auto& v : values) {
            if (int32_t err = reg::delete_value(to, v.name); err != reg::ERROR_SUCCESS) {
                failure = "cannot delete value " + value_label(v.name) + ": " + describe(err);
                return err;
            }
        }
        return copy_tree(from, to, failure);
    });
    // A failure text left empty means that only the code is known, so it is described by number.
    if (result != reg::ERROR_SUCCESS)
        fail((failure.empty() ? "cannot copy: " + describe(result) : failure) + "; nothing copied");
}

// Every argument error ends with the same hint to --help.
[[noreturn]] void usage_error(const std::string& why) {
    fail(why + " (portico-reg --help shows the usage)");
}

// Help and -r are recognised only as the first word; after -r MACHINE the next word is the
// command.
int run(std::vector<std::string> args) {
    if (args.empty()) usage_error("no command given");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << USAGE;
        return 0;
    }
    if (args[0] == "-r") {
        if (args.size() < 2 || args[1].empty()) usage_error("-r wants a MACHINE");
        remote_machine = args[1];
        args.erase(args.begin(), args.begin() + 2);
        if (args.empty()) usage_error("no command given");
        if (args[0] == "serve") usage_error("serve works on this machine's registry: no -r");
    }
    std::string command = args[0];
    args.erase(args.begin());

    // Options may stand anywhere after the command; "--" ends them (for names beginning with "-").
    bool tree = false, recursive = false, have_under = false, replace = false;
    std::string under;
    std::vector<std::string> operands;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only words beginning with "--" are options: a lone "-60" is a number, "" the unnamed value.
        if (options_done || a.rfind("--", 0) != 0) {
            operands.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--tree" && command == "delete") {
            tree = true;
        } else if (a == "--replace" && command == "copy") {
            replace = true;
        } else if (a == "--recursive" && command == "list") {
            recursive = true;
        } else if (a == "--under" && command == "import") {
            if (i + 1 >= args.size()) usage_error("--under wants a KEY");
            under = args[++i];
            have_under = true;
        } else if (a.rfind("--under=", 0) == 0 && command == "import") {
            under = a.substr(8);
            have_under = true;
        } else {
            usage_error("unknown option " + quoted(a) + " for " + command);
        }
    }
    // least and most are inclusive bounds on the number of operands.
    auto want = [&](size_t least, size_t most) {
        if (operands.size() < least || operands.size() > most)
            usage_error("wrong number of arguments for " + command);
    };

    if (command == "import") {
        want(1, 1);
        if (!have_under) usage_error("import wants --under KEY");
        cmd_import(operands[0], normalize_key(under));
    } else if (command == "set") {
        want(4, 4);
        cmd_set(normalize_key(operands[0]), operands[1], operands[2], operands[3]);
    } else if (command == "get") {
        want(2, 2);
        cmd_get(normalize_key(operands[0]), operands[1]);
    } else if (command == "delete") {
        // Without --tree, delete takes the key and an optional value name: "delete Foo Bar"
        // deletes value Bar of Foo. With --tree it takes the key alone.
        want(1, tree ? 1 : 2);
        cmd_delete(normalize_key(operands[0]), {operands.begin() + 1, operands.end()}, tree);
    } else if (command == "list") {
        want(1, 1);
        cmd_list(normalize_key(operands[0]), recursive);
    } else if (command == "export") {
        want(1, 1);
        cmd_export(normalize_key(operands[0]));
    } else if (command == "copy") {
        want(2, 2);
        // Remote registries for copy are given as "\\MACHINE" operands instead.
        if (!remote_machine.empty()) usage_error("copy names its registries itself: no -r");
        cmd_copy(operands[0], operands[1], replace);
    } else if (command == "serve") {
        want(0, 0);
        // A client that goes away must end the service through a failed write, not a signal.
        signal(SIGPIPE, SIG_IGN);
        // The service reads from standard input and writes to standard output, and its result is
        // the program's exit code.
        return reg::serve_registry(0, 1);
    } else {
        usage_error("unknown command " + quoted(command));
    }
    return 0;
}

} // namespace

// argv[0] is dropped. Failure and standard exceptions each print one line and return 1; exceptions
// of other types are not caught here.
int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& f) {
        std::cerr << "portico-reg: " << f.message << '\n';
    } catch (const std::exception& e) {
        std::cerr << "portico-reg: " << e.what() << '\n';
    }
    return 1;
}
