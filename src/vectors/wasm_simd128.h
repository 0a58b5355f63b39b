// The byte vectors on WebAssembly with its 128-bit SIMD (built with
// -msimd128: cmake/toolchains/wasm32-wasi.cmake, unless JFLAT_VECTORS is
// OFF). Its lanes compare unsigned bytes directly, and bitmask gives one bit
// per byte as SSE2's movemask does.
#ifndef JFLAT_VECTORS_WASM_SIMD128_H
#define JFLAT_VECTORS_WASM_SIMD128_H

#include <wasm_simd128.h>

#include <cstdint>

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

} // namespace jflat::wasm_simd128_vectors

#endif
