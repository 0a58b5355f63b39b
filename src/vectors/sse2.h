// The byte vectors on x86 with SSE2 (every x86_64, and i686 built with it).
#ifndef JFLAT_VECTORS_SSE2_H
#define JFLAT_VECTORS_SSE2_H

#include <emmintrin.h>

#include <cstdint>

namespace jflat::sse2_vectors {

// Sixteen bytes of text.
struct ByteVector {
    __m128i v;
    static ByteVector load(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
    static ByteVector splat(unsigned char c) { return {_mm_set1_epi8(static_cast<char>(c))}; }
    // The eight bytes of low, then those of high, as they lie in memory.
    static ByteVector from_words(std::uint64_t low, std::uint64_t high) {
        return {_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low))};
    }
};

// The outcome of a test of each byte: all ones where it holds.
struct ByteFlags {
    __m128i v;
};

// One bit per byte, byte 0 in bit 0: movemask gives it in one instruction.
struct ByteMask {
    unsigned bits;
    bool any() const { return bits != 0; }
    // The index of the first flagged byte; only when any().
    unsigned first() const { return static_cast<unsigned>(__builtin_ctz(bits)); }
    // Whether one of the first n (0 to 16) bytes is flagged.
    bool any_before(unsigned n) const { return (bits & (0xFFFFu >> (16 - n))) != 0; }
};

inline void store(void* p, ByteVector v) { _mm_storeu_si128(static_cast<__m128i*>(p), v.v); }

inline ByteVector operator|(ByteVector a, ByteVector b) { return {_mm_or_si128(a.v, b.v)}; }

inline ByteFlags equal(ByteVector a, ByteVector b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
inline ByteFlags equal(ByteVector a, unsigned char c) { return equal(a, ByteVector::splat(c)); }

// Bytes up to limit, which is below 0x80. SSE2 compares unsigned bytes only
// by their minimum.
inline ByteFlags at_most(ByteVector a, unsigned char limit) {
    __m128i l = _mm_set1_epi8(static_cast<char>(limit));
    return {_mm_cmpeq_epi8(_mm_min_epu8(a.v, l), a.v)};
}

// Bytes from low to high, both below 0x80: as signed bytes those of 0x80
// and above are negative, so two signed comparisons leave them out.
inline ByteFlags in_range(ByteVector a, unsigned char low, unsigned char high) {
    __m128i from_low = _mm_cmpgt_epi8(a.v, _mm_set1_epi8(static_cast<char>(low - 1)));
    __m128i above_high = _mm_cmpgt_epi8(a.v, _mm_set1_epi8(static_cast<char>(high)));
    return {_mm_andnot_si128(above_high, from_low)};
}

inline ByteFlags operator|(ByteFlags a, ByteFlags b) { return {_mm_or_si128(a.v, b.v)}; }
inline ByteFlags operator&(ByteFlags a, ByteFlags b) { return {_mm_and_si128(a.v, b.v)}; }
// a but not b.
inline ByteFlags and_not(ByteFlags a, ByteFlags b) { return {_mm_andnot_si128(b.v, a.v)}; }

inline ByteMask matched(ByteFlags f) { return {static_cast<unsigned>(_mm_movemask_epi8(f.v))}; }
inline ByteMask unmatched(ByteFlags f) { return {~static_cast<unsigned>(_mm_movemask_epi8(f.v)) & 0xFFFFu}; }

} // namespace jflat::sse2_vectors

#endif
