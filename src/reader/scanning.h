// The vector scanners of the reader: each finds the first byte in [p, end)
// that ends a run of one kind, sixteen bytes at a time.
#ifndef JFLAT_SCANNING_H
#define JFLAT_SCANNING_H

#include <cstddef>

#include "reader/byte_tables.h"
#include "vectors/vectors.h"

namespace jflat {

// The first byte in [p, end) that is not white space. Indented documents
// have long runs of it.
inline const unsigned char* skip_whitespace(const unsigned char* p, const unsigned char* end) {
    const ByteTables& t = byte_tables;
    using vectors::ByteVector;
    while (end - p >= 16) {
        ByteVector v = ByteVector::load(p);
        vectors::ByteMask other =
            unmatched((equal(v, ' ') | equal(v, '\n')) | (equal(v, '\t') | equal(v, '\r')));
        if (other.any()) return p + other.first();
        p += 16;
    }
    while (p < end && t.whitespace[*p]) ++p;
    return p;
}

// The first byte in [p, end) that cannot be part of a number.
inline const unsigned char* skip_number_chars(const unsigned char* p, const unsigned char* end) {
    const ByteTables& t = byte_tables;
    using vectors::ByteVector;
    while (end - p >= 16) {
        ByteVector v = ByteVector::load(p);
        // "+" to "9" but for "," and "/" between them; and "e" or "E", which
        // differ only in bit 5.
        vectors::ByteFlags sign_to_nine = in_range(v, '+', '9');
        vectors::ByteFlags comma_or_slash = equal(v, ',') | equal(v, '/');
        vectors::ByteFlags exponent = equal(v | ByteVector::splat(0x20), 'e');
        vectors::ByteMask outside = unmatched(and_not(sign_to_nine, comma_or_slash) | exponent);
        if (outside.any()) return p + outside.first();
        p += 16;
    }
    while (p < end && t.number_char[*p]) ++p;
    return p;
}

// What ends a run of plain string content: a double quote, a backslash, a
// control byte, and one more byte of the caller's choice (a double quote
// again for none): the plain byte that a byte map changes.
struct StringStops {
    unsigned char extra;
    vectors::ByteVector extra_in_every_lane;
    explicit StringStops(unsigned char extra_byte = '"')
        : extra(extra_byte), extra_in_every_lane(vectors::ByteVector::splat(extra_byte)) {}
    bool stops_at(unsigned char c) const { return byte_tables.string_stop[c] || c == extra; }
    // The bytes of the sixteen in bytes that end a run: so this is a stop
    // set for copy_plain_run (vectors/plain_runs.h).
    vectors::ByteMask in(vectors::ByteVector bytes) const {
        return matched((equal(bytes, '"') | equal(bytes, '\\')) |
                       (at_most(bytes, 0x1F) | equal(bytes, extra_in_every_lane)));
    }
};

// The same for the sixteen bytes at p.
inline vectors::ByteMask string_stops(const unsigned char* p, const StringStops& stops) {
    return stops.in(vectors::ByteVector::load(p));
}

// The first byte in [p, end) that ends a run of plain string content; end
// if there is none.
inline const unsigned char* find_string_stop(const unsigned char* p, const unsigned char* end,
                                             const StringStops& stops) {
    while (end - p >= 16) {
        vectors::ByteMask mask = string_stops(p, stops);
        if (mask.any()) return p + mask.first();
        p += 16;
    }
    while (p < end && !stops.stops_at(*p)) ++p;
    return p;
}

} // namespace jflat

#endif
