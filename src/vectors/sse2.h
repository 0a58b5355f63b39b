// The byte vectors on x86 with SSE2 (every x86_64, and i686 built with it).
#ifndef JFLAT_VECTORS_SSE2_H
#define JFLAT_VECTORS_SSE2_H

#include <emmintrin.h>
#if defined(__PCLMUL__)
#include <wmmintrin.h>
#endif

#include <cstdint>

#include "vectors/scalar.h"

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

// Blocks of 64 bytes as four vectors (scalar.h says what each member does).
// A build for processors with a carry-less product or a count of bits
// (-mpclmul, -mpopcnt, or a -march that has them) takes those.
struct Blocks {
    struct Bytes {
        __m128i part[4];
    };
    // All ones where the test holds.
    struct Flags {
        __m128i part[4];
        friend Flags operator|(const Flags& a, const Flags& b) {
            return {{_mm_or_si128(a.part[0], b.part[0]), _mm_or_si128(a.part[1], b.part[1]),
                     _mm_or_si128(a.part[2], b.part[2]), _mm_or_si128(a.part[3], b.part[3])}};
        }
    };

    static Bytes load(const void* p) {
        const __m128i* v = static_cast<const __m128i*>(p);
        return {{_mm_loadu_si128(v), _mm_loadu_si128(v + 1), _mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)}};
    }
    static Bytes with_bits_set(const Bytes& b, unsigned char bits) {
        __m128i s = _mm_set1_epi8(static_cast<char>(bits));
        return {{_mm_or_si128(b.part[0], s), _mm_or_si128(b.part[1], s), _mm_or_si128(b.part[2], s),
                 _mm_or_si128(b.part[3], s)}};
    }
    static Flags equal(const Bytes& b, unsigned char c) {
        __m128i s = _mm_set1_epi8(static_cast<char>(c));
        return {{_mm_cmpeq_epi8(b.part[0], s), _mm_cmpeq_epi8(b.part[1], s), _mm_cmpeq_epi8(b.part[2], s),
                 _mm_cmpeq_epi8(b.part[3], s)}};
    }
    static std::uint64_t mask(const Flags& f) {
        auto bits = [](__m128i part) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(part)));
        };
        return bits(f.part[0]) | bits(f.part[1]) << 16 | bits(f.part[2]) << 32 | bits(f.part[3]) << 48;
    }

    // A carry-less product with all ones is the prefix XOR in one
    // instruction.
    static std::uint64_t prefix_xor(std::uint64_t x) {
#if defined(__PCLMUL__) && defined(__x86_64__)
        __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
#else
        return scalar_vectors::prefix_xor_by_shifts(x);
#endif
    }

#if defined(__POPCNT__)
    static constexpr bool BIT_COUNT_INSTRUCTION = true;
    static unsigned count_bits(std::uint64_t x) { return static_cast<unsigned>(__builtin_popcountll(x)); }
#else
    static constexpr bool BIT_COUNT_INSTRUCTION = false;
    static unsigned count_bits(std::uint64_t x) { return scalar_vectors::count_bits_by_words(x); }
#endif
};

} // namespace jflat::sse2_vectors

#endif
