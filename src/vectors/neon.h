// The byte vectors on ARM with NEON (every aarch64, and 32-bit ARM built
// with it).
#ifndef JFLAT_VECTORS_NEON_H
#define JFLAT_VECTORS_NEON_H

#include <arm_neon.h>

#include <cstdint>

#include "vectors/scalar.h"

namespace jflat::neon_vectors {

// Sixteen bytes of text.
struct ByteVector {
    uint8x16_t v;
    static ByteVector load(const void* p) { return {vld1q_u8(static_cast<const std::uint8_t*>(p))}; }
    static ByteVector splat(unsigned char c) { return {vdupq_n_u8(c)}; }
    // The eight bytes of low, then those of high, as they lie in memory.
    static ByteVector from_words(std::uint64_t low, std::uint64_t high) {
        return {vcombine_u8(vcreate_u8(low), vcreate_u8(high))};
    }
};

// The outcome of a test of each byte: all ones where it holds.
struct ByteFlags {
    uint8x16_t v;
};

// Four bits per byte, byte 0 in bits 0 to 3. NEON has no movemask; one
// narrowing shift (shrn) of the flags gives this form, where a bit per
// byte would take several instructions.
struct ByteMask {
    std::uint64_t bits;
    bool any() const { return bits != 0; }
    // The index of the first flagged byte; only when any().
    unsigned first() const { return static_cast<unsigned>(__builtin_ctzll(bits)) / 4; }
    // Whether one of the first n (0 to 16) bytes is flagged.
    bool any_before(unsigned n) const {
        std::uint64_t kept = n >= 16 ? ~std::uint64_t(0) : (std::uint64_t(1) << (4 * n)) - 1;
        return (bits & kept) != 0;
    }
};

inline void store(void* p, ByteVector v) { vst1q_u8(static_cast<std::uint8_t*>(p), v.v); }

inline ByteVector operator|(ByteVector a, ByteVector b) { return {vorrq_u8(a.v, b.v)}; }

inline ByteFlags equal(ByteVector a, ByteVector b) { return {vceqq_u8(a.v, b.v)}; }
inline ByteFlags equal(ByteVector a, unsigned char c) { return equal(a, ByteVector::splat(c)); }

// Bytes up to limit, which is below 0x80 (as on every target).
inline ByteFlags at_most(ByteVector a, unsigned char limit) { return {vcleq_u8(a.v, vdupq_n_u8(limit))}; }

// Bytes from low to high, both below 0x80: one subtraction moves the range
// to start at 0, where bytes below low wrap round to large ones.
inline ByteFlags in_range(ByteVector a, unsigned char low, unsigned char high) {
    return {vcleq_u8(vsubq_u8(a.v, vdupq_n_u8(low)), vdupq_n_u8(static_cast<std::uint8_t>(high - low)))};
}

inline ByteFlags operator|(ByteFlags a, ByteFlags b) { return {vorrq_u8(a.v, b.v)}; }
inline ByteFlags operator&(ByteFlags a, ByteFlags b) { return {vandq_u8(a.v, b.v)}; }
// a but not b.
inline ByteFlags and_not(ByteFlags a, ByteFlags b) { return {vbicq_u8(a.v, b.v)}; }

// Each 16-bit lane holds two flag bytes of 0x00 or 0xFF; shifted right by
// four and narrowed to 8 bits, it keeps a nibble of each.
inline ByteMask matched(ByteFlags f) {
    uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(f.v), 4);
    return {vget_lane_u64(vreinterpret_u64_u8(nibbles), 0)};
}
inline ByteMask unmatched(ByteFlags f) { return {~matched(f).bits}; }

// Blocks of 64 bytes as four vectors (scalar.h says what each member does).
struct Blocks {
    struct Bytes {
        uint8x16_t part[4];
    };
    // All ones where the test holds.
    struct Flags {
        uint8x16_t part[4];
        friend Flags operator|(const Flags& a, const Flags& b) {
            return {{vorrq_u8(a.part[0], b.part[0]), vorrq_u8(a.part[1], b.part[1]), vorrq_u8(a.part[2], b.part[2]),
                     vorrq_u8(a.part[3], b.part[3])}};
        }
    };

    static Bytes load(const void* p) {
        const std::uint8_t* b = static_cast<const std::uint8_t*>(p);
        return {{vld1q_u8(b), vld1q_u8(b + 16), vld1q_u8(b + 32), vld1q_u8(b + 48)}};
    }
    static Bytes with_bits_set(const Bytes& b, unsigned char bits) {
        uint8x16_t s = vdupq_n_u8(bits);
        return {{vorrq_u8(b.part[0], s), vorrq_u8(b.part[1], s), vorrq_u8(b.part[2], s), vorrq_u8(b.part[3], s)}};
    }
    static Flags equal(const Bytes& b, unsigned char c) {
        uint8x16_t s = vdupq_n_u8(c);
        return {{vceqq_u8(b.part[0], s), vceqq_u8(b.part[1], s), vceqq_u8(b.part[2], s), vceqq_u8(b.part[3], s)}};
    }
    // No movemask here either: each flag byte keeps the one bit of its
    // place in eight, and pairwise adds gather each eight bytes into one.
    static std::uint64_t mask(const Flags& f) {
        uint8x16_t weights = vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201u));
        uint8x16_t w[4];
        for (int i = 0; i < 4; ++i) w[i] = vandq_u8(f.part[i], weights);
#if defined(__aarch64__)
        uint8x16_t sum = vpaddq_u8(vpaddq_u8(w[0], w[1]), vpaddq_u8(w[2], w[3]));
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sum, sum)), 0);
#else
        // 32-bit ARM adds pairs of halves only.
        uint8x8_t pairs[4];
        for (int i = 0; i < 4; ++i) pairs[i] = vpadd_u8(vget_low_u8(w[i]), vget_high_u8(w[i]));
        uint8x8_t sum = vpadd_u8(vpadd_u8(pairs[0], pairs[1]), vpadd_u8(pairs[2], pairs[3]));
        return vget_lane_u64(vreinterpret_u64_u8(sum), 0);
#endif
    }

    static std::uint64_t prefix_xor(std::uint64_t x) { return scalar_vectors::prefix_xor_by_shifts(x); }

#if defined(__aarch64__)
    static constexpr bool BIT_COUNT_INSTRUCTION = true;
    static unsigned count_bits(std::uint64_t x) { return static_cast<unsigned>(__builtin_popcountll(x)); }
#else
    static constexpr bool BIT_COUNT_INSTRUCTION = false;
    static unsigned count_bits(std::uint64_t x) { return scalar_vectors::count_bits_by_words(x); }
#endif
};

} // namespace jflat::neon_vectors

#endif
