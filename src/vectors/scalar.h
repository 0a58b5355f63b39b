// The byte vectors in portable code, for targets with neither SSE2 nor NEON
// (and for builds that ask for it): sixteen bytes as two 64-bit words, each
// byte tested by word arithmetic that never carries from one byte into the
// next, so a test costs a few instructions per eight bytes rather than per
// byte.
#ifndef JFLAT_VECTORS_SCALAR_H
#define JFLAT_VECTORS_SCALAR_H

#include <cstdint>
#include <cstring>

namespace jflat::scalar_vectors {

constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101u; // times a byte: it in every byte
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
constexpr std::uint64_t LOW_BITS = 0x7F7F7F7F7F7F7F7Fu;

// Sixteen bytes of text, in the two words as they lie in memory.
struct ByteVector {
    std::uint64_t word[2];
    static ByteVector load(const void* p) {
        ByteVector v;
        std::memcpy(v.word, p, sizeof v.word);
        return v;
    }
    static ByteVector splat(unsigned char c) { return {{c * EVERY_BYTE, c * EVERY_BYTE}}; }
    // The eight bytes of low, then those of high, as they lie in memory.
    static ByteVector from_words(std::uint64_t low, std::uint64_t high) { return {{low, high}}; }
};

// The outcome of a test of each byte: its high bit set where the test
// holds, every other bit clear.
struct ByteFlags {
    std::uint64_t word[2];
};

// The flags themselves: finding the first one takes a count of zero bits,
// from the bottom of a word on little-endian targets and from its top on
// big-endian ones, where the first byte in memory is the word's top byte.
struct ByteMask {
    std::uint64_t word[2];
    bool any() const { return (word[0] | word[1]) != 0; }
    // The index of the first flagged byte; only when any().
    unsigned first() const {
        unsigned half = word[0] ? 0 : 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        unsigned zeros = static_cast<unsigned>(__builtin_clzll(word[half]));
#else
        unsigned zeros = static_cast<unsigned>(__builtin_ctzll(word[half]));
#endif
        return 8 * half + zeros / 8;
    }
    // Whether one of the first n (0 to 16) bytes is flagged.
    bool any_before(unsigned n) const { return any() && first() < n; }
};

// The three tests of one word. Adding to the low seven bits of a byte sets
// its high bit at a threshold and, as the sum stays below 0x100, leaves the
// next byte alone; the byte's own high bit is then or'ed in.

// Bytes of x above limit (below 0x80).
inline std::uint64_t bytes_above(std::uint64_t x, unsigned char limit) {
    return (((x & LOW_BITS) + (0x7Fu - limit) * EVERY_BYTE) | x) & HIGH_BITS;
}
// Bytes of x from low (at most 0x80) up.
inline std::uint64_t bytes_from(std::uint64_t x, unsigned char low) {
    return (((x & LOW_BITS) + (0x80u - low) * EVERY_BYTE) | x) & HIGH_BITS;
}
// The zero bytes of x.
inline std::uint64_t zero_bytes(std::uint64_t x) { return ~(((x & LOW_BITS) + LOW_BITS) | x) & HIGH_BITS; }

inline void store(void* p, ByteVector v) { std::memcpy(p, v.word, sizeof v.word); }

inline ByteVector operator|(ByteVector a, ByteVector b) { return {{a.word[0] | b.word[0], a.word[1] | b.word[1]}}; }

inline ByteFlags equal(ByteVector a, ByteVector b) {
    return {{zero_bytes(a.word[0] ^ b.word[0]), zero_bytes(a.word[1] ^ b.word[1])}};
}
inline ByteFlags equal(ByteVector a, unsigned char c) { return equal(a, ByteVector::splat(c)); }

// Bytes up to limit, which is below 0x80.
inline ByteFlags at_most(ByteVector a, unsigned char limit) {
    return {{bytes_above(a.word[0], limit) ^ HIGH_BITS, bytes_above(a.word[1], limit) ^ HIGH_BITS}};
}

// Bytes from low to high, both below 0x80.
inline ByteFlags in_range(ByteVector a, unsigned char low, unsigned char high) {
    return {{bytes_from(a.word[0], low) & ~bytes_above(a.word[0], high),
             bytes_from(a.word[1], low) & ~bytes_above(a.word[1], high)}};
}

inline ByteFlags operator|(ByteFlags a, ByteFlags b) { return {{a.word[0] | b.word[0], a.word[1] | b.word[1]}}; }
inline ByteFlags operator&(ByteFlags a, ByteFlags b) { return {{a.word[0] & b.word[0], a.word[1] & b.word[1]}}; }
// a but not b.
inline ByteFlags and_not(ByteFlags a, ByteFlags b) { return {{a.word[0] & ~b.word[0], a.word[1] & ~b.word[1]}}; }

inline ByteMask matched(ByteFlags f) { return {{f.word[0], f.word[1]}}; }
inline ByteMask unmatched(ByteFlags f) { return {{f.word[0] ^ HIGH_BITS, f.word[1] ^ HIGH_BITS}}; }

} // namespace jflat::scalar_vectors

#endif
