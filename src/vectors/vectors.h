// The one layer under every scan and copy of bytes in both programs: the
// bytes are tested sixteen at a time, as vectors of the target's
// instructions (SSE2, NEON, WebAssembly SIMD128), or of portable code on two
// 64-bit words for every other target, big-endian ones among them, and for
// builds with -DJFLAT_VECTORS=OFF (which defines JFLAT_SCALAR_VECTORS).
//
// Each implementation gives the same names in its own namespace, so that
// vectors_test checks every one the machine can run against the same tests
// done a byte at a time; `vectors` is the one the program uses:
//   ByteVector  16 bytes: ByteVector::load(p), ::splat(c), ::from_words(lo, hi)
//               (two words as they lie in memory), store(p, v), v | w
//   ByteFlags   a test of each byte: equal(v, c or w), at_most(v, c), in_range(v, lo, hi)
//               (limits below 0x80), combined by |, & and and_not(a, b)
//   ByteMask    matched(f) or unmatched(f): any(), first() (the first flagged byte's index),
//               any_before(n)
//   Blocks      blocks of 64 bytes with one bit per byte of a block in a
//               word, for the chunk scan: their masks, prefix XOR and count
//               of bits (scalar.h lists the members); on x86-64 processors
//               with AVX2 also in avx2.h, which only the chunk scan's copy
//               built for them includes
// How a mask holds its bytes differs per target, and no caller looks
// inside one. On top of these: copy_by_vectors below, the copy of a plain
// run up to a stop set (plain_runs.h), and the scans of texts readable a
// vector past their end (ahead.h).
#ifndef JFLAT_VECTORS_H
#define JFLAT_VECTORS_H

#include <cstddef>

// The instruction set of the target, whether the build uses it or not (the
// tests check its implementation either way). Big-endian ARM, which nobody
// has run this on, counts as having none.
#if defined(__SSE2__)
#define JFLAT_SSE2_TARGET 1
#elif defined(__ARM_NEON) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define JFLAT_NEON_TARGET 1
#elif defined(__wasm_simd128__)
#define JFLAT_WASM_SIMD128_TARGET 1
#endif

#if defined(JFLAT_SSE2_TARGET) && !defined(JFLAT_SCALAR_VECTORS)
#include "vectors/sse2.h"
namespace jflat { namespace vectors = sse2_vectors; }
#elif defined(JFLAT_NEON_TARGET) && !defined(JFLAT_SCALAR_VECTORS)
#include "vectors/neon.h"
namespace jflat { namespace vectors = neon_vectors; }
#elif defined(JFLAT_WASM_SIMD128_TARGET) && !defined(JFLAT_SCALAR_VECTORS)
#include "vectors/wasm_simd128.h"
namespace jflat { namespace vectors = wasm_simd128_vectors; }
#else
#include "vectors/scalar.h"
namespace jflat { namespace vectors = scalar_vectors; }
#endif

namespace jflat {

constexpr std::size_t VECTOR_BYTES = 16;

// Copies count bytes from from to to by whole vectors, at least one: so up
// to 15 bytes past count (16 when count is 0) are read from from and
// written to to, which both must have room for.
inline void copy_by_vectors(void* to, const void* from, std::size_t count) {
    unsigned char* o = static_cast<unsigned char*>(to);
    const unsigned char* s = static_cast<const unsigned char*>(from);
    std::size_t i = 0;
    do {
        store(o + i, vectors::ByteVector::load(s + i));
        i += VECTOR_BYTES;
    } while (i < count);
}

} // namespace jflat

#endif
