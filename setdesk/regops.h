// regops.h -- the configuration program's registry operations and their exception.
//
// Every page reads and writes the server's configuration through these calls. Each one raises
// CRegException naming the operation and the key or value it was given; none catches anything.
// Numbers are 4-byte REG_BINARY values (a REG_DWORD is refused as the wrong data type); strings are
// REG_SZ read into a 255-byte buffer, so a longer one fails with code 234 (more data).
//
// The registry layer has calls of the same names for the same Key type: argument-dependent lookup finds
// both, so write these as setdesk::delete_key(...) where the call would be ambiguous.
#pragma once

#include "registry.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace setdesk {

using portico::registry::Key;

// Which registry operation failed; each has its text in the message.
enum class RegOperation {
    CreateKey,
    OpenKey,
    DeleteKey,
    ReadValue,
    ReadValueWrongType,
    SetValue,
    DeleteValue,
};

// The operation's text: "create key", "read value (wrong data type)", ...
std::string_view operation_text(RegOperation op);

// A failed registry operation: "Failed to %s %s, code = %d" with the operation's text, the name it was
// given and the system error code (0 for a value of the wrong type).
class CRegException : public std::runtime_error {
  public:
    CRegException(RegOperation op, std::string_view name, int32_t code);

    RegOperation operation() const { return operation_; }
    const std::string& name() const { return name_; }
    int32_t code() const { return code_; }

    // The run-time class name, for the messages that name it.
    static constexpr std::string_view class_name = "CRegException";

  private:
    RegOperation operation_;
    std::string name_;
    int32_t code_;
};

// Largest string a page reads, without its terminating zero.
inline constexpr size_t max_string_length = 254;

Key open_key(const Key& parent, std::string_view sub_key);
Key create_key(const Key& parent, std::string_view sub_key);
void delete_key(const Key& parent, std::string_view sub_key);
std::string read_string(const Key& key, std::string_view name);
uint32_t read_number(const Key& key, std::string_view name);
void write_string(const Key& key, std::string_view name, std::string_view value);
void write_number(const Key& key, std::string_view name, uint32_t value);
void delete_value(const Key& key, std::string_view name);

// Reads into `out` and answers true, or answers false when the value does not exist (any other failure,
// including a value of the wrong type, still raises). For values a page treats as optional.
bool read_string_if_present(const Key& key, std::string_view name, std::string& out);
bool read_number_if_present(const Key& key, std::string_view name, uint32_t& out);

} // namespace setdesk
