// Byte classes used by the reader, as 256-entry tables built at compile time.
#ifndef JFLAT_BYTE_TABLES_H
#define JFLAT_BYTE_TABLES_H

#include <cstdint>

#include "jflat/record_format.h"

namespace jflat {

// The set of bytes that may come next: the reader's whole syntactic state.
// The two sets after which a string is a member name come first, so that
// is_key_set() is one comparison.
enum Expect : unsigned char {
    EXPECT_KEY_OR_CLOSE,
    EXPECT_KEY,
    EXPECT_VALUE,
    EXPECT_VALUE_OR_CLOSE,
    EXPECT_COLON,
    EXPECT_AFTER_VALUE,
    EXPECT_SET_COUNT,
};

// Whether a string read under this set is a member name.
constexpr bool is_key_set(Expect set) { return set <= EXPECT_KEY; }

// What a byte starts, in a given expected set.
enum Token : unsigned char {
    TOKEN_INVALID, // not in the set (a NUL and bytes from 0x80 never are)
    TOKEN_WHITESPACE,
    TOKEN_COLON,
    TOKEN_STRING,
    TOKEN_OPEN,    // [ or {
    TOKEN_CLOSE,   // ] or }
    TOKEN_COMMA,
    TOKEN_LITERAL, // t, f or n
    TOKEN_NUMBER,  // a minus or a digit
};

struct ByteTables {
    bool expected[EXPECT_SET_COUNT][256];
    Token token[EXPECT_SET_COUNT][256]; // from expected and whitespace
    bool whitespace[256];  // space, TAB, LF, CR
    bool number_char[256]; // NUMBER_BYTES: digits, e, E, +, -, .
    bool string_stop[256]; // double quote, backslash, control bytes
};

constexpr ByteTables make_byte_tables() {
    ByteTables t{};
    const char* value_starts = "{[\"-0123456789tfn";
    for (const char* c = value_starts; *c; ++c) {
        t.expected[EXPECT_VALUE][static_cast<unsigned char>(*c)] = true;
        t.expected[EXPECT_VALUE_OR_CLOSE][static_cast<unsigned char>(*c)] = true;
    }
    t.expected[EXPECT_VALUE_OR_CLOSE][static_cast<unsigned char>(']')] = true;
    t.expected[EXPECT_KEY_OR_CLOSE][static_cast<unsigned char>('"')] = true;
    t.expected[EXPECT_KEY_OR_CLOSE][static_cast<unsigned char>('}')] = true;
    t.expected[EXPECT_KEY][static_cast<unsigned char>('"')] = true;
    t.expected[EXPECT_COLON][static_cast<unsigned char>(':')] = true;
    t.expected[EXPECT_AFTER_VALUE][static_cast<unsigned char>('}')] = true;
    t.expected[EXPECT_AFTER_VALUE][static_cast<unsigned char>(']')] = true;
    t.expected[EXPECT_AFTER_VALUE][static_cast<unsigned char>(',')] = true;

    t.whitespace[static_cast<unsigned char>(' ')] = t.whitespace[static_cast<unsigned char>('\t')] = t.whitespace[static_cast<unsigned char>('\n')] = t.whitespace[static_cast<unsigned char>('\r')] = true;

    for (const char* c = NUMBER_BYTES; *c; ++c) t.number_char[static_cast<unsigned char>(*c)] = true;

    for (int set = 0; set < EXPECT_SET_COUNT; ++set) {
        for (int c = 0; c < 256; ++c) {
            Token token = TOKEN_INVALID;
            if (t.whitespace[c]) token = TOKEN_WHITESPACE;
            else if (!t.expected[set][c]) token = TOKEN_INVALID;
            else if (c == ':') token = TOKEN_COLON;
            else if (c == '"') token = TOKEN_STRING;
            else if (c == '[' || c == '{') token = TOKEN_OPEN;
            else if (c == ']' || c == '}') token = TOKEN_CLOSE;
            else if (c == ',') token = TOKEN_COMMA;
            else if (c == 't' || c == 'f' || c == 'n') token = TOKEN_LITERAL;
            else token = TOKEN_NUMBER;
            t.token[set][c] = token;
        }
    }

    for (int c = 0; c < 0x20; ++c) t.string_stop[c] = true;
    t.string_stop[static_cast<unsigned char>('"')] = t.string_stop[static_cast<unsigned char>('\\')] = true;
    return t;
}

inline constexpr ByteTables byte_tables = make_byte_tables();

} // namespace jflat

#endif
