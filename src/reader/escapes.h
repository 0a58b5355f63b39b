// Code points to UTF-8, and hex digits, for the string escape decoder.
#ifndef JFLAT_ESCAPES_H
#define JFLAT_ESCAPES_H

#include <cstdint>

namespace jflat {

// Writes the UTF-8 form of code_point at out and returns its length. Code
// point 0 yields no byte at all (the reader puts a NUL in its place only
// for a byte map that keeps it, handoff.h), and
// surrogates are encoded like any other three-byte value, so that a lone
// one survives rather than being lost.
inline int utf8_encode(std::uint32_t cp, char* out) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    if (cp == 0) return 0;
    if (cp < 0x80) {
        o[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | ((cp >> 6) & 0x1F));
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | ((cp >> 12) & 0x0F));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07));
    o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// 0 to 15 for each hex digit of either case, 16 for every other byte.
struct HexTable {
    unsigned char value[256];
};

constexpr HexTable make_hex_table() {
    HexTable t{};
    for (int c = 0; c < 256; ++c) t.value[c] = 16;
    for (int c = '0'; c <= '9'; ++c) t.value[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t.value[c] = static_cast<unsigned char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t.value[c] = static_cast<unsigned char>(c - 'A' + 10);
    return t;
}

inline constexpr HexTable hex_table = make_hex_table();

// c is a byte or -1 (the end of input).
inline bool is_hex_digit(int c) { return c >= 0 && hex_table.value[c] < 16; }

// 0 to 9 for "0" to "9", 10 to 15 for "a" to "f" and "A" to "F", 0 for any
// other byte.
inline int hex_digit_value(int c) { return hex_table.value[c & 0xFF] & 15; } // 16 & 15 is 0

} // namespace jflat

#endif
