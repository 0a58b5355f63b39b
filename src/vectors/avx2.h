// Blocks of 64 bytes on x86-64 processors with AVX2 and its kin: two
// 32-byte vectors to a block, the prefix XOR in one carry-less product,
// every count of bits in one instruction. Only the chunk scan's copy built
// for such processors includes this (src/parallel/chunk_scan_avx2.cpp,
// which CMakeLists.txt alone gives their flags); the program runs it only
// where the processor has them all.
//
// Everything here is internal to the file that includes it, so that no
// function built with these instructions can stand in, at link time, for
// one that code for every x86-64 processor calls.
#ifndef JFLAT_VECTORS_AVX2_H
#define JFLAT_VECTORS_AVX2_H

#if !defined(__AVX2__) || !defined(__PCLMUL__) || !defined(__POPCNT__) || !defined(__x86_64__)
#error "vectors/avx2.h is for files built for x86-64 with -mavx2 -mpclmul -mpopcnt"
#endif

#include <immintrin.h>

#include <cstdint>

namespace jflat::avx2_vectors {

namespace {

// The same members as every implementation's Blocks (scalar.h says what
// each does).
struct Blocks {
    struct Bytes {
        __m256i part[2];
    };
    // All ones where the test holds.
    struct Flags {
        __m256i part[2];
        friend Flags operator|(const Flags& a, const Flags& b) {
            return {{_mm256_or_si256(a.part[0], b.part[0]), _mm256_or_si256(a.part[1], b.part[1])}};
        }
    };

    static Bytes load(const void* p) {
        const __m256i* v = static_cast<const __m256i*>(p);
        return {{_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)}};
    }
    static Bytes with_bits_set(const Bytes& b, unsigned char bits) {
        __m256i s = _mm256_set1_epi8(static_cast<char>(bits));
        return {{_mm256_or_si256(b.part[0], s), _mm256_or_si256(b.part[1], s)}};
    }
    static Flags equal(const Bytes& b, unsigned char c) {
        __m256i s = _mm256_set1_epi8(static_cast<char>(c));
        return {{_mm256_cmpeq_epi8(b.part[0], s), _mm256_cmpeq_epi8(b.part[1], s)}};
    }
    static std::uint64_t mask(const Flags& f) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(f.part[0])) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(f.part[1]))) << 32;
    }

    static std::uint64_t prefix_xor(std::uint64_t x) {
        __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
    }

    static constexpr bool BIT_COUNT_INSTRUCTION = true;
    static unsigned count_bits(std::uint64_t x) { return static_cast<unsigned>(__builtin_popcountll(x)); }
};

} // namespace

} // namespace jflat::avx2_vectors

#endif
