// The byte vectors on ARM with NEON (every aarch64, and 32-bit ARM built
// with it).
#ifndef JFLAT_VECTORS_NEON_H
#define JFLAT_VECTORS_NEON_H

#include <arm_neon.h>

#include <cstdint>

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

} // namespace jflat::neon_vectors

#endif
