// crypt_des.cpp -- the traditional DES-based crypt(3): 25 DES encryptions of a zero block under a key made
// from the password, with the E expansion perturbed by a 12-bit salt.
//
// Bit numbering follows FIPS 46: bit 1 is the most significant bit of a block. A 48-bit value (E output,
// round key) is held in the low 48 bits of a uint64_t with its bit 1 at bit 47; a 32-bit half in a
// uint32_t with its bit 1 at bit 31. The rounds use two expanded tables, built once: the E expansion as
// four byte-indexed tables, and the S-boxes combined with P as eight 64-entry tables.
#include "crypt_des.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace portico {

namespace {

// FIPS 46 tables, 1-based bit positions.
constexpr uint8_t FINAL_PERMUTATION[64] = {
    40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
    62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
    51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25,
};

constexpr uint8_t EXPANSION[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

constexpr uint8_t PERMUTATION[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

constexpr uint8_t PERMUTED_CHOICE_1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr uint8_t PERMUTED_CHOICE_2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr uint8_t KEY_ROTATIONS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t S_BOXES[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Moves bits of a `width`-bit input to an output of `count` bits: output bit i (1-based, from the most
// significant) is input bit table[i].
uint64_t permute(uint64_t input, int width, const uint8_t* table, int count) {
    uint64_t output = 0;
    for (int i = 0; i < count; i++)
        output = (output << 1) | ((input >> (width - table[i])) & 1);
    return output;
}

struct ExpandedTables {
    std::array<std::array<uint64_t, 256>, 4> expansion; // E contribution of each byte of the right half
    std::array<std::array<uint32_t, 64>, 8> sp;         // S-box s followed by P, indexed by its 6 input bits
    std::array<std::array<uint64_t, 256>, 8> pc1;       // PC1 contribution of each key byte
    std::array<std::array<uint64_t, 128>, 8> pc2;       // PC2 contribution of each 7-bit group of C and D
};

ExpandedTables build_tables() {
    ExpandedTables t{};
    for (int byte = 0; byte < 4; byte++)
        for (uint32_t v = 0; v < 256; v++)
            t.expansion[byte][v] = permute(uint64_t{v} << (24 - 8 * byte), 32, EXPANSION, 48);
    for (int s = 0; s < 8; s++) {
        for (uint32_t in = 0; in < 64; in++) {
            // Row from the outer bits, column from the inner four.
            uint32_t row = ((in >> 4) & 2) | (in & 1);
            uint32_t column = (in >> 1) & 15;
            uint32_t nibble = S_BOXES[s][row * 16 + column];
            t.sp[s][in] =
                static_cast<uint32_t>(permute(uint64_t{nibble} << (28 - 4 * s), 32, PERMUTATION, 32));
        }
    }
    for (int byte = 0; byte < 8; byte++)
        for (uint32_t v = 0; v < 256; v++)
            t.pc1[byte][v] = permute(uint64_t{v} << (56 - 8 * byte), 64, PERMUTED_CHOICE_1, 56);
    for (int group = 0; group < 8; group++)
        for (uint32_t v = 0; v < 128; v++)
            t.pc2[group][v] = permute(uint64_t{v} << (49 - 7 * group), 56, PERMUTED_CHOICE_2, 48);
    return t;
}

// Built on first use; the initialisation of a function-local static is thread-safe.
const ExpandedTables& tables() {
    static const ExpandedTables t = build_tables();
    return t;
}

int alphabet_index(char c) {
    if (c >= '.' && c <= '9') return c - '.';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 12;
    if (c >= 'a' && c <= 'z') return c - 'a' + 38;
    return 0;
}

// The 16 round keys of the key made from the first 8 password bytes, each shifted left by one bit.
void key_schedule(const ExpandedTables& t, const char* password, uint64_t round_keys[16]) {
    uint64_t cd = 0;
    for (size_t i = 0; i < 8 && password[i] != '\0'; i++)
        cd |= t.pc1[i][static_cast<uint8_t>(static_cast<uint8_t>(password[i]) << 1)];

    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; round++) {
        int n = KEY_ROTATIONS[round];
        c = ((c << n) | (c >> (28 - n))) & 0x0FFFFFFF;
        d = ((d << n) | (d >> (28 - n))) & 0x0FFFFFFF;
        uint64_t joined = (uint64_t{c} << 28) | d;
        uint64_t key = 0;
        for (int group = 0; group < 8; group++)
            key |= t.pc2[group][(joined >> (49 - 7 * group)) & 127];
        round_keys[round] = key;
    }
}

} // namespace

void crypt_des(const char* password, const char* setting, char out[CRYPT_DES_LENGTH + 1]) {
    const ExpandedTables& t = tables();

    char salt_chars[2] = {'.', '.'};
    if (setting[0] != '\0') {
        salt_chars[0] = setting[0];
        if (setting[1] != '\0') salt_chars[1] = setting[1];
    }
    uint32_t salt = static_cast<uint32_t>(alphabet_index(salt_chars[1]) * 64 + alphabet_index(salt_chars[0]));

    // Salt bit k swaps E output bits k+1 and k+25; with bit 1 at bit 47 of the 48-bit value, bit k+25 sits
    // at bit 23-k, so the swap mask lies in the low 24 bits.
    uint64_t swap_mask = 0;
    for (int k = 0; k < 12; k++)
        if (salt & (1u << k)) swap_mask |= uint64_t{1} << (23 - k);

    uint64_t round_keys[16];
    key_schedule(t, password, round_keys);

    // The initial permutation of a zero block is zero; between encryptions the final and the initial
    // permutation cancel, so only the halves' swap remains.
    uint32_t left = 0, right = 0;
    for (int iteration = 0; iteration < 25; iteration++) {
        for (int round = 0; round < 16; round++) {
            uint64_t e = t.expansion[0][right >> 24] | t.expansion[1][(right >> 16) & 0xFF] |
                         t.expansion[2][(right >> 8) & 0xFF] | t.expansion[3][right & 0xFF];
            uint64_t swap = ((e >> 24) ^ e) & swap_mask;
            e ^= swap | (swap << 24);
            e ^= round_keys[round];
            uint32_t f = t.sp[0][(e >> 42) & 63] | t.sp[1][(e >> 36) & 63] | t.sp[2][(e >> 30) & 63] |
                         t.sp[3][(e >> 24) & 63] | t.sp[4][(e >> 18) & 63] | t.sp[5][(e >> 12) & 63] |
                         t.sp[6][(e >> 6) & 63] | t.sp[7][e & 63];
            uint32_t next = left ^ f;
            left = right;
            right = next;
        }
        // The output of DES is R16 L16: swap back.
        uint32_t tmp = left;
        left = right;
        right = tmp;
    }
    uint64_t block = permute((uint64_t{left} << 32) | right, 64, FINAL_PERMUTATION, 64);

    out[0] = salt_chars[0];
    out[1] = salt_chars[1];
    for (int i = 0; i < 10; i++)
        out[2 + i] = CRYPT_ALPHABET[(block >> (58 - 6 * i)) & 63];
    out[12] = CRYPT_ALPHABET[(block << 2) & 63];
    out[13] = '\0';
}

std::string crypt_des(const char* password, const char* setting) {
    char out[CRYPT_DES_LENGTH + 1];
    crypt_des(password, setting, out);
    return out;
}

} // namespace portico
