#include "junflat/keyed_hash.h"

#include <cstring>

#include "platform/platform.h"

namespace jflat {

namespace {

inline std::uint64_t rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// Eight bytes as a little-endian number, on either byte order.
inline std::uint64_t little_endian_word(const unsigned char* p) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
    return word;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void rounds(int count) {
        for (int i = 0; i < count; ++i) {
            v0 += v1;
            v1 = rotate(v1, 13);
            v1 ^= v0;
            v0 = rotate(v0, 32);
            v2 += v3;
            v3 = rotate(v3, 16);
            v3 ^= v2;
            v0 += v3;
            v3 = rotate(v3, 21);
            v3 ^= v0;
            v2 += v1;
            v1 = rotate(v1, 17);
            v1 ^= v2;
            v2 = rotate(v2, 32);
        }
    }
    void absorb(std::uint64_t m, int c) {
        v3 ^= m;
        rounds(c);
        v0 ^= m;
    }
};

} // namespace

HashKey random_hash_key() {
    unsigned char bytes[16];
    fill_random(bytes, sizeof bytes);
    return {little_endian_word(bytes), little_endian_word(bytes + 8)};
}

std::uint64_t siphash(const HashKey& key, const void* bytes, std::size_t length, int c, int d) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    SipState s = {key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
                  key.k1 ^ 0x7465646279746573ULL};
    std::size_t whole = length & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(little_endian_word(p + i), c);
    // The last word: the bytes left over, and the length's low byte on top.
    unsigned char last[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (length > whole) std::memcpy(last, p + whole, length - whole);
    last[7] = static_cast<unsigned char>(length);
    s.absorb(little_endian_word(last), c);
    s.v2 ^= 0xff;
    s.rounds(d);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace jflat
