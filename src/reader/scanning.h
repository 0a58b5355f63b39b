// The vector scanners of the reader: each finds the first byte in [p, end)
// that ends a run of one kind, sixteen bytes at a time.
#ifndef JFLAT_SCANNING_H
#define JFLAT_SCANNING_H

#include <cstddef>

#include "reader/byte_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jflat {

// The first byte in [p, end) that is not white space. Indented documents
// have long runs of it.
inline const unsigned char* skip_whitespace(const unsigned char* p, const unsigned char* end) {
    const ByteTables& t = byte_tables;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, newline)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, carriage_return)));
        unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFF;
        if (other) return p + __builtin_ctz(other);
        p += 16;
    }
#endif
    while (p < end && t.whitespace[*p]) ++p;
    return p;
}

// The first byte in [p, end) that cannot be part of a number.
inline const unsigned char* skip_number_chars(const unsigned char* p, const unsigned char* end) {
    const ByteTables& t = byte_tables;
#if defined(__SSE2__)
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // "+" (0x2B) to "9" (0x39) but for "," and "/" between them, by
        // signed comparisons that leave out bytes of 0x80 and above; and "e"
        // or "E", which differ only in bit 5.
        __m128i in_range = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('+' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        __m128i comma_or_slash = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
        __m128i exponent = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'));
        __m128i number = _mm_or_si128(_mm_andnot_si128(comma_or_slash, in_range), exponent);
        unsigned outside = ~static_cast<unsigned>(_mm_movemask_epi8(number)) & 0xFFFF;
        if (outside) return p + __builtin_ctz(outside);
        p += 16;
    }
#endif
    while (p < end && t.number_char[*p]) ++p;
    return p;
}

// What ends a run of plain string content: a double quote, a backslash, a
// control byte, and one more byte of the caller's choice (a double quote
// again for none), which a reader putting texts in a form stops at.
struct StringStops {
    unsigned char extra;
#if defined(__SSE2__)
    __m128i extra_in_every_lane;
#endif
    explicit StringStops(unsigned char extra_byte = '"')
        : extra(extra_byte)
#if defined(__SSE2__)
          ,
          extra_in_every_lane(_mm_set1_epi8(static_cast<char>(extra_byte)))
#endif
    {
    }
    bool stops_at(unsigned char c) const { return byte_tables.string_stop[c] || c == extra; }
};

#if defined(__SSE2__)
// One bit per byte of the sixteen that ends a run.
inline unsigned string_stops_in(__m128i bytes, const StringStops& stops) {
    __m128i found = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes),
                     _mm_cmpeq_epi8(bytes, stops.extra_in_every_lane)));
    return static_cast<unsigned>(_mm_movemask_epi8(found));
}

// The same for the sixteen bytes at p.
inline unsigned string_stops(const unsigned char* p, const StringStops& stops) {
    return string_stops_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), stops);
}
#endif

// The first byte in [p, end) that ends a run of plain string content; end
// if there is none.
inline const unsigned char* find_string_stop(const unsigned char* p, const unsigned char* end,
                                             const StringStops& stops) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        if (unsigned mask = string_stops(p, stops)) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p < end && !stops.stops_at(*p)) ++p;
    return p;
}

// Copies count bytes from from to to by whole vectors, so that up to 15
// bytes past both may be read and written.
inline void copy_by_vectors(unsigned char* to, const unsigned char* from, std::size_t count) {
#if defined(__SSE2__)
    for (std::size_t i = 0; i < count; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
#else
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
#endif
}

} // namespace jflat

#endif
