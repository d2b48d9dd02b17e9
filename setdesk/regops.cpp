// regops.cpp -- the configuration program's registry operations.
#include "regops.h"

#include <array>
#include <cstring>

namespace reg = portico::registry;

namespace setdesk {

// A value outside the enumerators falls out of the switch and answers "?".
std::string_view operation_text(RegOperation op) {
    switch (op) {
    case RegOperation::CreateKey:
        return "create key";
    case RegOperation::OpenKey:
        return "open key";
    case RegOperation::DeleteKey:
        return "delete key";
    case RegOperation::ReadValue:
        return "read value";
    case RegOperation::ReadValueWrongType:
        return "read value (wrong data type)";
    case RegOperation::SetValue:
        return "set value";
    case RegOperation::DeleteValue:
        return "delete value";
    }
    return "?";
}

// E.g. OpenKey, "Logs" and code 2 give "Failed to open key Logs, code = 2".
static std::string exception_text(RegOperation op, std::string_view name, int32_t code) {
    std::string text = "Failed to ";
    text += operation_text(op);
    text += ' ';
    text += name;
    text += ", code = ";
    text += std::to_string(code);
    return text;
}

// The parts are kept besides the message so callers can test code(), as the key deletions do for
// ERROR_FILE_NOT_FOUND.
CRegException::CRegException(RegOperation op, std::string_view name, int32_t code)
    : std::runtime_error(exception_text(op, name, code)), operation_(op), name_(name), code_(code) {}

// Any failure raises OpenKey with the sub-key path and the registry layer's code.
Key open_key(const Key& parent, std::string_view sub_key) {
    Key key;
    if (int32_t rc = reg::open_key(parent, sub_key, key); rc != reg::ERROR_SUCCESS)
        throw CRegException(RegOperation::OpenKey, sub_key, rc);
    return key;
}

Key create_key(const Key& parent, std::string_view sub_key) {
    Key key;
    if (int32_t rc = reg::create_key(parent, sub_key, key); rc != reg::ERROR_SUCCESS)
        throw CRegException(RegOperation::CreateKey, sub_key, rc);
    return key;
}

void delete_key(const Key& parent, std::string_view sub_key) {
    if (int32_t rc = reg::delete_key(parent, sub_key); rc != reg::ERROR_SUCCESS)
        throw CRegException(RegOperation::DeleteKey, sub_key, rc);
}

// Reads a string into the pages' 255-byte buffer; answers the system code (2 when missing).
static int32_t query_string_value(const Key& key, std::string_view name, std::string& out) {
    // max_string_length + 1 gives 255 zero-filled bytes; size goes in as 255 and comes back as the
    // stored byte count.
    std::array<char, max_string_length + 1> buffer{};
    uint32_t size = buffer.size();
    uint32_t type = 0;
    int32_t rc = reg::query_value(key, name, type, buffer.data(), size);
    // A missing or too-long value returns its code (2 or 234) for the caller to raise or, when
    // missing, answer false.
    if (rc != reg::ERROR_SUCCESS) return rc;
    // The type is tested only after success, with code 0; a wrong-typed value longer than the
    // buffer returns 234 above instead.
    if (type != reg::REG_SZ) throw CRegException(RegOperation::ReadValueWrongType, name, 0);
    // The stored bytes end with the terminating zero; a string may also hold none at all.
    out.assign(buffer.data(), strnlen(buffer.data(), size));
    return reg::ERROR_SUCCESS;
}

static int32_t query_number_value(const Key& key, std::string_view name, uint32_t& out) {
    std::array<unsigned char, 4> buffer{};
    uint32_t size = buffer.size();
    uint32_t type = 0;
    int32_t rc = reg::query_value(key, name, type, buffer.data(), size);
    // Too-long data of another type, such as a string, is reported as the wrong type; too-long
    // REG_BINARY returns 234 below.
    if (rc == reg::ERROR_MORE_DATA && type != reg::REG_BINARY)
        throw CRegException(RegOperation::ReadValueWrongType, name, 0);
    if (rc != reg::ERROR_SUCCESS) return rc;
    // Only exactly four REG_BINARY bytes pass; a 4-byte REG_DWORD or a 2-byte binary raises
    // ReadValueWrongType.
    if (type != reg::REG_BINARY || size != 4) throw CRegException(RegOperation::ReadValueWrongType, name, 0);
    // Little-endian: bytes 0x50 0x00 0x00 0x00 give 80.
    out = uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8 | uint32_t(buffer[2]) << 16 |
          uint32_t(buffer[3]) << 24;
    return reg::ERROR_SUCCESS;
}

// Any failing code, a missing value included, raises ReadValue with that code.
std::string read_string(const Key& key, std::string_view name) {
    std::string value;
    if (int32_t rc = query_string_value(key, name, value); rc != reg::ERROR_SUCCESS)
        throw CRegException(RegOperation::ReadValue, name, rc);
    return value;
}

uint32_t read_number(const Key& key, std::string_view name) {
    uint32_t value = 0;
    if (int32_t rc = query_number_value(key, name, value); rc != reg::ERROR_SUCCESS)
        throw CRegException(RegOperation::ReadValue, name, rc);
    return value;
}

// Only a missing value answers false; out is assigned only on success, so it keeps its earlier
// contents then.
bool read_string_if_present(const Key& key, std::string_view name, std::string& out) {
    int32_t rc = query_string_value(key, name, out);
    if (rc == reg::ERROR_FILE_NOT_FOUND) return false;
    if (rc != reg::ERROR_SUCCESS) throw CRegException(RegOperation::ReadValue, name, rc);
    return true;
}

bool read_number_if_present(const Key& key, std::string_view name, uint32_t& out) {
    int32_t rc = query_number_value(key, name, out);
    if (rc == reg::ERROR_FILE_NOT_FOUND) return false;
    if (rc != reg::ERROR_SUCCESS) throw CRegException(RegOperation::ReadValue, name, rc);
    return true;
}

void write_string(const Key& key, std::string_view name, std::string_view value) {
    if (int32_t rc = reg::set_string(key, name, value); rc != reg::ERROR_SUCCESS)
        throw CRegException(RegOperation::SetValue, name, rc);
}

// Stored as REG_BINARY so that read_number, which refuses other types, can read it back.
void write_number(const Key& key, std::string_view name, uint32_t value) {
    if (int32_t rc = reg::set_number(key, name, value, reg::REG_BINARY); rc != reg::ERROR_SUCCESS)
        throw CRegException(RegOperation::SetValue, name, rc);
}

void delete_value(const Key& key, std::string_view name) {
    if (int32_t rc = reg::delete_value(key, name); rc != reg::ERROR_SUCCESS)
        throw CRegException(RegOperation::DeleteValue, name, rc);
}

} // namespace setdesk
