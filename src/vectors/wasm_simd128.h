// The byte vectors on WebAssembly with its 128-bit SIMD (built with
// -msimd128: cmake/toolchains/wasm32-wasi.cmake, unless JFLAT_VECTORS is
// OFF). Its lanes compare unsigned bytes directly, and bitmask gives one bit
// per byte as SSE2's movemask does.
#ifndef JFLAT_VECTORS_WASM_SIMD128_H
#define JFLAT_VECTORS_WASM_SIMD128_H

#include <wasm_simd128.h>

#include <cstdint>

#include "vectors/scalar.h"

namespace jflat::wasm_simd128_vectors {

// Sixteen bytes of text.
struct ByteVector {
    v128_t v;
    static ByteVector load(const void* p) { return {wasm_v128_load(p)}; }
    static ByteVector splat(unsigned char c) { return {wasm_u8x16_splat(c)}; }
    // The eight bytes of low, then those of high, as they lie in memory.
    static ByteVector from_words(std::uint64_t low, std::uint64_t high) { return {wasm_u64x2_make(low, high)}; }
};

// The outcome of a test of each byte: all ones where it holds.
struct ByteFlags {
    v128_t v;
};

// One bit per byte, byte 0 in bit 0.
struct ByteMask {
    unsigned bits;
    bool any() const { return bits != 0; }
    // The index of the first flagged byte; only when any().
    unsigned first() const { return static_cast<unsigned>(__builtin_ctz(bits)); }
    // Whether one of the first n (0 to 16) bytes is flagged.
    bool any_before(unsigned n) const { return (bits & (0xFFFFu >> (16 - n))) != 0; }
};

inline void store(void* p, ByteVector v) { wasm_v128_store(p, v.v); }

inline ByteVector operator|(ByteVector a, ByteVector b) { return {wasm_v128_or(a.v, b.v)}; }

inline ByteFlags equal(ByteVector a, ByteVector b) { return {wasm_i8x16_eq(a.v, b.v)}; }
inline ByteFlags equal(ByteVector a, unsigned char c) { return equal(a, ByteVector::splat(c)); }

inline ByteFlags at_most(ByteVector a, unsigned char limit) { return {wasm_u8x16_le(a.v, wasm_u8x16_splat(limit))}; }

inline ByteFlags in_range(ByteVector a, unsigned char low, unsigned char high) {
    return {wasm_v128_and(wasm_u8x16_ge(a.v, wasm_u8x16_splat(low)), wasm_u8x16_le(a.v, wasm_u8x16_splat(high)))};
}

inline ByteFlags operator|(ByteFlags a, ByteFlags b) { return {wasm_v128_or(a.v, b.v)}; }
inline ByteFlags operator&(ByteFlags a, ByteFlags b) { return {wasm_v128_and(a.v, b.v)}; }
// a but not b.
inline ByteFlags and_not(ByteFlags a, ByteFlags b) { return {wasm_v128_andnot(a.v, b.v)}; }

inline ByteMask matched(ByteFlags f) { return {static_cast<unsigned>(wasm_i8x16_bitmask(f.v))}; }
inline ByteMask unmatched(ByteFlags f) { return {~static_cast<unsigned>(wasm_i8x16_bitmask(f.v)) & 0xFFFFu}; }

// Blocks of 64 bytes as four vectors (scalar.h says what each member does).
// WebAssembly counts the bits of a 64-bit integer in one instruction.
struct Blocks {
    struct Bytes {
        v128_t part[4];
    };
    // All ones where the test holds.
    struct Flags {
        v128_t part[4];
        friend Flags operator|(const Flags& a, const Flags& b) {
            return {{wasm_v128_or(a.part[0], b.part[0]), wasm_v128_or(a.part[1], b.part[1]),
                     wasm_v128_or(a.part[2], b.part[2]), wasm_v128_or(a.part[3], b.part[3])}};
        }
    };

    static Bytes load(const void* p) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        return {{wasm_v128_load(b), wasm_v128_load(b + 16), wasm_v128_load(b + 32), wasm_v128_load(b + 48)}};
    }
    static Bytes with_bits_set(const Bytes& b, unsigned char bits) {
        v128_t s = wasm_u8x16_splat(bits);
        return {{wasm_v128_or(b.part[0], s), wasm_v128_or(b.part[1], s), wasm_v128_or(b.part[2], s),
                 wasm_v128_or(b.part[3], s)}};
    }
    static Flags equal(const Bytes& b, unsigned char c) {
        v128_t s = wasm_u8x16_splat(c);
        return {{wasm_i8x16_eq(b.part[0], s), wasm_i8x16_eq(b.part[1], s), wasm_i8x16_eq(b.part[2], s),
                 wasm_i8x16_eq(b.part[3], s)}};
    }
    static std::uint64_t mask(const Flags& f) {
        auto bits = [](v128_t part) { return static_cast<std::uint64_t>(wasm_i8x16_bitmask(part) & 0xFFFF); };
        return bits(f.part[0]) | bits(f.part[1]) << 16 | bits(f.part[2]) << 32 | bits(f.part[3]) << 48;
    }

    static std::uint64_t prefix_xor(std::uint64_t x) { return scalar_vectors::prefix_xor_by_shifts(x); }

    static constexpr bool BIT_COUNT_INSTRUCTION = true;
    static unsigned count_bits(std::uint64_t x) { return static_cast<unsigned>(__builtin_popcountll(x)); }
};

} // namespace jflat::wasm_simd128_vectors

#endif
