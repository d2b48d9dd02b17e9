// passwords.cpp -- salts and stored passwords.
#include "passwords.h"

#include "crypt_des.h"

#include <chrono>
#include <mutex>
#include <random>

namespace setdesk::security {

std::string make_salt(unsigned r) {
    std::string salt(2, '.');
    salt[0] = portico::CRYPT_ALPHABET[r % 64];
    salt[1] = portico::CRYPT_ALPHABET[(r / 64) % 64];
    return salt;
}

std::string make_salt() {
    // The time alone would give every password set in the same second the same salt; the system's
    // random source is mixed in so that two users with one password get different hashes.
    static std::mt19937 generator = [] {
        std::random_device device;
        auto now = std::chrono::system_clock::now().time_since_epoch().count();
        std::seed_seq seed{device(), device(), static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
        return std::mt19937(seed);
    }();
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::uniform_int_distribution<unsigned> draw(0, 32767);
    return make_salt(draw(generator));
}

std::string stored_password(std::string_view password) {
    if (password.empty()) return "";
    return portico::crypt_des(std::string(password).c_str(), make_salt().c_str());
}

bool password_matches(std::string_view stored, std::string_view typed) {
    if (stored.empty()) return true;
    std::string setting(stored.substr(0, 2));
    return portico::crypt_des(std::string(typed).c_str(), setting.c_str()) == stored;
}

} // namespace setdesk::security
