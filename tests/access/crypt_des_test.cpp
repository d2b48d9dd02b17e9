// crypt_des_test.cpp -- our DES password hash against the system's crypt(3), and its own salt rules.
#include <crypt.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "crypt_des.h"

namespace {

using portico::crypt_des;

std::string system_crypt(const std::string& password, const std::string& setting) {
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), setting.c_str(), &data);
    return hash ? hash : "";
}

const std::vector<std::string> PASSWORDS = {
    "",
    "a",
    "secret",
    "passwor",
    "password",  // exactly 8: every byte counts
    "password1", // longer than 8: the ninth byte is ignored
    "a much longer passphrase than eight",
    "\x7f\x01\x02 ~",    // control and edge characters
    "\xe9t\xe9\xff\x80", // 8-bit bytes: only the 7 low bits enter the key
    "UPPER lower 123",
};

TEST(CryptDes, MatchesSystemCryptOverPasswordsAndSalts) {
    const std::vector<std::string> salts = {"..", "./", "ab", "zz", "Z9", "9Z", "/.", "xY", "0a"};
    for (const auto& password : PASSWORDS) {
        for (const auto& salt : salts) {
            std::string expected = system_crypt(password, salt);
            ASSERT_EQ(expected.size(), 13u) << "oracle refused salt " << salt;
            EXPECT_EQ(crypt_des(password.c_str(), salt.c_str()), expected)
                << "password \"" << password << "\" salt " << salt;
        }
    }
}

TEST(CryptDes, MatchesSystemCryptForEverySalt) {
    const char* alphabet = portico::CRYPT_ALPHABET;
    for (int first = 0; first < 64; first++) {
        for (int second = 0; second < 64; second++) {
            std::string salt = {alphabet[first], alphabet[second]};
            ASSERT_EQ(crypt_des("Kestrel!", salt.c_str()), system_crypt("Kestrel!", salt)) << salt;
        }
    }
}

TEST(CryptDes, OnlyTheFirstEightBytesAndTheFirstTwoSaltCharactersCount) {
    EXPECT_EQ(crypt_des("password", "ab"), crypt_des("password-and-more", "ab"));
    EXPECT_NE(crypt_des("password", "ab"), crypt_des("passwore", "ab"));
    // A stored hash is a valid setting: it re-hashes to itself for the right password.
    std::string stored = crypt_des("letmein", "Qx");
    EXPECT_EQ(crypt_des("letmein", stored.c_str()), stored);
    EXPECT_NE(crypt_des("letmeout", stored.c_str()), stored);
}

// The system's crypt refuses salts outside the alphabet; ours counts such a character as 0 (the value
// of ".") and writes it back as it is, and takes a missing character as ".".
TEST(CryptDes, SaltOutsideTheAlphabetOrMissing) {
    struct Case {
        const char* setting;
        const char* equivalent; // a valid salt with the same value
        const char* prefix;     // the two characters ours writes
    };
    const Case cases[] = {
        {"", "..", ".."},   {"a", "a.", "a."},  {"!a", ".a", "!a"},
        {"a!", "a.", "a!"}, {"::", "..", "::"}, {"\x80z", ".z", "\x80z"},
    };
    for (const auto& c : cases) {
        for (const char* password : {"", "secret", "password1"}) {
            std::string oracle = system_crypt(password, c.equivalent);
            ASSERT_EQ(oracle.size(), 13u);
            EXPECT_EQ(crypt_des(password, c.setting), c.prefix + oracle.substr(2))
                << "setting \"" << c.setting << "\" password \"" << password << "\"";
        }
    }
}

TEST(CryptDes, ConcurrentCallsKeepTheirOwnOutput) {
    std::vector<std::string> expected;
    for (const auto& password : PASSWORDS)
        expected.push_back(system_crypt(password, "Tq"));

    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; round++) {
                size_t i = static_cast<size_t>(round + t) % PASSWORDS.size();
                char out[portico::CRYPT_DES_LENGTH + 1];
                crypt_des(PASSWORDS[i].c_str(), "Tq", out);
                if (expected[i] != out) mismatches[t]++;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
