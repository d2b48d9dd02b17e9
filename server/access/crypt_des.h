// crypt_des.h -- the traditional DES-based Unix password hash, shared by kestrel32 and setdesk.
#pragma once

#include <cstddef>
#include <string>

namespace portico {

// The 64 characters of a salt and of the hash, in the order of their 6-bit values.
inline constexpr char CRYPT_ALPHABET[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Length of a hash: two salt characters and eleven characters of hash.
inline constexpr size_t CRYPT_DES_LENGTH = 13;

// Hashes the first 8 bytes of `password` (7 low bits of each; a shorter password is padded with zero
// bytes) with the salt taken from the first two characters of `setting`, and writes the 13 characters
// and a terminating zero to `out`. A salt character outside the alphabet counts as 0 and is written
// back as it is; a missing one is taken and written as ".". Thread-safe: the expanded tables are built
// once, and nothing but `out` is written.
void crypt_des(const char* password, const char* setting, char out[CRYPT_DES_LENGTH + 1]);

// The same, returning the hash.
std::string crypt_des(const char* password, const char* setting);

} // namespace portico
