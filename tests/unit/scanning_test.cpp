// The vector scanners against the byte tables they stand for: every byte
// value at every position of a vector, and in the tail that is scanned a
// byte at a time. They run on the vectors the build uses (the portable ones
// with -DJFLAT_VECTORS=OFF); vectors_test.cpp checks each implementation.
#include <gtest/gtest.h>

#include <cstring>

#include "reader/byte_tables.h"
#include "reader/scanning.h"

namespace {

using jflat::byte_tables;

struct Scanner {
    const char* name;
    const unsigned char* (*scan)(const unsigned char*, const unsigned char*);
    const bool* continues; // true for the bytes the scan passes over
    unsigned char filler;  // a byte it passes over
};

const unsigned char* stop_of_string(const unsigned char* p, const unsigned char* end) {
    static const jflat::StringStops json_stops;
    return jflat::find_string_stop(p, end, json_stops);
}

// With DEL as the caller's extra stop.
const unsigned char* stop_of_string_or_del(const unsigned char* p, const unsigned char* end) {
    static const jflat::StringStops with_del(0x7F);
    return jflat::find_string_stop(p, end, with_del);
}

bool string_content[256];
bool string_content_but_del[256];

const Scanner* scanners() {
    for (int c = 0; c < 256; ++c) {
        string_content[c] = !byte_tables.string_stop[c];
        string_content_but_del[c] = string_content[c] && c != 0x7F;
    }
    static const Scanner all[] = {
        {"skip_whitespace", jflat::skip_whitespace, byte_tables.whitespace, ' '},
        {"skip_number_chars", jflat::skip_number_chars, byte_tables.number_char, '7'},
        {"find_string_stop", stop_of_string, string_content, 'a'},
        {"find_string_stop with DEL", stop_of_string_or_del, string_content_but_del, 'a'},
    };
    return all;
}

TEST(Scanning, EachByteStopsAScanOrNotAsItsTableSays) {
    const Scanner* all = scanners();
    for (int s = 0; s < 4; ++s) {
        const Scanner& scanner = all[s];
        SCOPED_TRACE(scanner.name);
        // 40 bytes: two whole vectors and a tail of eight.
        constexpr std::size_t LENGTH = 40;
        unsigned char bytes[LENGTH + 16];
        for (int c = 0; c < 256; ++c) {
            for (std::size_t at = 0; at < LENGTH; ++at) {
                std::memset(bytes, scanner.filler, sizeof bytes);
                bytes[at] = static_cast<unsigned char>(c);
                const unsigned char* found = scanner.scan(bytes, bytes + LENGTH);
                std::size_t expected = scanner.continues[c] ? LENGTH : at;
                ASSERT_EQ(static_cast<std::size_t>(found - bytes), expected) << "byte " << c << " at " << at;
            }
        }
    }
}

} // namespace
