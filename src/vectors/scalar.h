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

// The word arithmetic of the scans by blocks below, which the other
// implementations fall back on where their target has no instruction for
// it.

// Bit i: the exclusive or of bits 0 to i of x, that is whether an odd
// number of them are set.
inline std::uint64_t prefix_xor_by_shifts(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The set bits of x, in a few instructions (the builtin would call a
// function where the target has no instruction of its own for it).
inline unsigned count_bits_by_words(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// Blocks of 64 bytes, for the scans that keep one bit per byte of a block
// in a word, byte 0 in bit 0 (the chunk scan): the tests of a block's
// bytes, the masks of their outcomes, and the word arithmetic done on the
// masks. Every implementation has a Blocks with the same members, so that
// a scan written once as a template is built on any of them:
//   Bytes, Flags        a block's bytes, and a test of each of them
//   load(p)             the 64 bytes at p
//   with_bits_set(b, s) each byte or'ed with s
//   equal(b, c)         the bytes equal to c; Flags combine by |
//   mask(f)             one bit per byte where f holds
//   prefix_xor(x)       bit i the exclusive or of bits 0 to i of x
//   count_bits(x)       the set bits of x
//   BIT_COUNT_INSTRUCTION  whether count_bits is one instruction: where it
//                       is not, a caller that mostly counts none or one
//                       may test for those first
// Here, eight words of eight bytes each.
struct Blocks {
    struct Bytes {
        std::uint64_t word[8];
    };
    // The high bit of each byte where the test holds.
    struct Flags {
        std::uint64_t word[8];
        friend Flags operator|(const Flags& a, const Flags& b) {
            Flags f;
            for (int i = 0; i < 8; ++i) f.word[i] = a.word[i] | b.word[i];
            return f;
        }
    };

    static Bytes load(const void* p) {
        const unsigned char* bytes = static_cast<const unsigned char*>(p);
        Bytes b;
        for (int part = 0; part < 8; ++part) {
            std::uint64_t word = 0;
            for (int i = 7; i >= 0; --i) word = word << 8 | bytes[8 * part + i]; // byte 0 lowest, on any byte order
            b.word[part] = word;
        }
        return b;
    }
    static Bytes with_bits_set(const Bytes& b, unsigned char bits) {
        Bytes r;
        for (int i = 0; i < 8; ++i) r.word[i] = b.word[i] | bits * EVERY_BYTE;
        return r;
    }
    static Flags equal(const Bytes& b, unsigned char c) {
        Flags f;
        for (int i = 0; i < 8; ++i) f.word[i] = zero_bytes(b.word[i] ^ c * EVERY_BYTE);
        return f;
    }
    // The high bits of each word's bytes, that of byte i to bit i: the
    // product adds each, shifted, into the top byte, and no two of them
    // overlap.
    static std::uint64_t mask(const Flags& f) {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= ((f.word[i] >> 7) * 0x0102040810204080u >> 56) << (8 * i);
        return bits;
    }

    static std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_by_shifts(x); }

#if defined(__POPCNT__) || defined(__aarch64__) || defined(__wasm__)
    static constexpr bool BIT_COUNT_INSTRUCTION = true;
    static unsigned count_bits(std::uint64_t x) { return static_cast<unsigned>(__builtin_popcountll(x)); }
#else
    static constexpr bool BIT_COUNT_INSTRUCTION = false;
    static unsigned count_bits(std::uint64_t x) { return count_bits_by_words(x); }
#endif
};

} // namespace jflat::scalar_vectors

#endif
