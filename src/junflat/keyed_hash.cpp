/*
 * Hashes a byte string under a 128-bit key by mixing it into four 64-bit words of state. siphash
 * sets up the state from the key, absorbs the input eight bytes at a time, adds a last word that
 * carries the length, then runs the final rounds and folds the state into one number.
 */
#include "junflat/keyed_hash.h"

#include <cstring>

#include "platform/platform.h"

namespace jflat {

namespace {

// bits must be from 1 to 63, as a shift by 64 is undefined.
inline std::uint64_t rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// Eight bytes as a little-endian number, on either byte order.
inline std::uint64_t little_endian_word(const unsigned char* p) {
    // Copied, as p may not be aligned for a 64-bit read.
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    template <int COUNT>
    void rounds() {
        for (int i = 0; i < COUNT; ++i) {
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
    template <int C>
    void absorb(std::uint64_t m) {
        v3 ^= m;
        rounds<C>();
        v0 ^= m;
    }
};

} // namespace

HashKey random_hash_key() {
    unsigned char bytes[16];
    fill_random(bytes, sizeof bytes);
    return {little_endian_word(bytes), little_endian_word(bytes + 8)};
}

template <int C, int D>
std::uint64_t siphash(const HashKey& key, const void* bytes, std::size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    SipState s = {key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
                  key.k1 ^ 0x7465646279746573ULL};
    // The length rounded down to a multiple of 8: 20 gives 16, leaving four bytes for the last
    // word.
    std::size_t whole = length & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) s.absorb<C>(little_endian_word(p + i));
    // The last word: the bytes left over, and the length's low byte on top.
    unsigned char last[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (length > whole) std::memcpy(last, p + whole, length - whole);
    // Free, as at most seven bytes are left over.
    last[7] = static_cast<unsigned char>(length);
    s.absorb<C>(little_endian_word(last));
    s.v2 ^= 0xff;
    s.rounds<D>();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The template's body is visible only here, so the variants callers use are instantiated here.
template std::uint64_t siphash<1, 3>(const HashKey&, const void*, std::size_t);
template std::uint64_t siphash<2, 4>(const HashKey&, const void*, std::size_t);

} // namespace jflat
