// Code points to UTF-8, and hex digits, for the string escape decoder.
#ifndef JFLAT_ESCAPES_H
#define JFLAT_ESCAPES_H

#include <cstdint>

namespace jflat {

// Writes the UTF-8 form of code_point at out and returns its length. Code
// point 0 yields no byte at all (so a string never holds a NUL), and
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

inline bool is_hex_digit(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 0 to 15 for a hex digit of either case, 0 for any other byte.
inline int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

} // namespace jflat

#endif
