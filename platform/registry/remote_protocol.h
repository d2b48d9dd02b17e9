// remote_protocol.h -- the registry protocol between connect_registry() and `portico-reg serve`.
//
// Both directions carry frames: a 4-byte little-endian length, then that many bytes of payload (never
// more than MAX_FRAME). A request's payload is an operation byte and its fields; an answer's payload is
// a 4-byte Win32 code and, when that code is ERROR_SUCCESS, the operation's results. Fields: u8, u32
// and i64 little-endian, strings as a u32 length and the bytes. Every request gets exactly one answer,
// in order. The first request is HELLO; BEGIN and END bracket a transaction (write_together).
//
//   HELLO        u32 magic, u32 version, u8 create-file   -> u32 magic, u32 version, i64 root, str file
//                (the answer carries its fields after a failing code too, for the file's name)
//   OPEN_KEY     i64 parent, str sub_key, u8 create        -> i64 key, str stored path
//   DELETE_KEY   i64 parent, str sub_key, u8 tree          -> -
//   QUERY_VALUE  i64 key, str name                         -> u32 type, str data
//   SET_VALUE    i64 key, str name, u32 type, str data     -> -
//   DELETE_VALUE i64 key, str name                         -> -
//   ENUM_KEYS    i64 key, u32 first, u32 count             -> u8 at_end, u32 n, n x str name
//   ENUM_VALUES  i64 key, u32 first, u32 count             -> u8 at_end, u32 n, n x (str name, u32 type, str
//   data) BEGIN        -                                         -> - (the transaction has begun) END i32
//   result of the body                    -> - (committed when both codes are 0)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace portico::registry::wire {

constexpr uint32_t MAGIC = 0x31474552; // "REG1"
constexpr uint32_t VERSION = 1;
// Room for a value of 16 MiB with its name and key.
constexpr uint32_t MAX_FRAME = 16 * 1024 * 1024 + 64 * 1024;
// An enumeration answer stops adding entries past this size (it always holds at least one).
constexpr uint32_t ENUM_ANSWER_BUDGET = 1024 * 1024;
// Entries a client asks for when it starts an enumeration, and at most when it continues one.
constexpr uint32_t ENUM_FIRST_BATCH = 32;
constexpr uint32_t ENUM_BATCH = 1024;

enum Op : uint8_t {
    HELLO = 1,
    OPEN_KEY = 2,
    DELETE_KEY = 3,
    QUERY_VALUE = 4,
    SET_VALUE = 5,
    DELETE_VALUE = 6,
    ENUM_KEYS = 7,
    ENUM_VALUES = 8,
    BEGIN = 9,
    END = 10,
};

// Builds a payload.
class Writer {
  public:
    Writer& u8(uint8_t v) {
        out_.push_back(static_cast<char>(v));
        return *this;
    }
    Writer& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Writer& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Writer& i64(int64_t v) {
        auto u = static_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            out_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
        return *this;
    }
    Writer& str(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        out_.append(s);
        return *this;
    }
    Writer& raw(std::string_view bytes) {
        out_.append(bytes);
        return *this;
    }
    const std::string& payload() const { return out_; }
    size_t size() const { return out_.size(); }

  private:
    std::string out_;
};

// Reads a payload; a read past its end sets failed() and gives zeros.
class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}
    uint8_t u8() {
        if (!take(1)) return 0;
        return static_cast<uint8_t>(in_[pos_ - 1]);
    }
    uint32_t u32() {
        if (!take(4)) return 0;
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(in_[pos_ - 4 + i]);
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() {
        if (!take(8)) return 0;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(in_[pos_ - 8 + i]);
        return static_cast<int64_t>(v);
    }
    std::string_view str() {
        uint32_t n = u32();
        if (failed_ || !take(n)) return {};
        return in_.substr(pos_ - n, n);
    }
    bool failed() const { return failed_; }
    // Whether everything was read and nothing was left over.
    bool done() const { return !failed_ && pos_ == in_.size(); }

  private:
    bool take(size_t n) {
        if (failed_ || in_.size() - pos_ < n) {
            failed_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }
    std::string_view in_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// A payload with its length before it, ready to send.
inline std::string frame(std::string_view payload) {
    Writer w;
    w.u32(static_cast<uint32_t>(payload.size()));
    std::string out = w.payload();
    out.append(payload);
    return out;
}

} // namespace portico::registry::wire
