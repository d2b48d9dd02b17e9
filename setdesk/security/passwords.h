// passwords.h -- the stored form of a user's password: the server's own DES crypt with a fresh salt.
#pragma once

#include <string>
#include <string_view>

namespace setdesk::security {

// The two salt characters for a number r from 0 to 32767: the alphabet's character at r modulo 64,
// then the one at (r / 64) modulo 64.
std::string make_salt(unsigned r);

// A fresh salt from a random number.
std::string make_salt();

// What is stored for `password`: its 13-character hash with a fresh salt, or "" for an empty password.
std::string stored_password(std::string_view password);

// Whether `typed` is the password of `stored`: hashed with the stored salt, it gives the stored hash.
// A stored "" accepts anything.
bool password_matches(std::string_view stored, std::string_view typed);

} // namespace setdesk::security
