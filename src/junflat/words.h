// Eight bytes at a time: loads in memory order, so that the lowest set bit
// of a comparison mask always marks the first byte, on either byte order.
#ifndef JFLAT_JUNFLAT_WORDS_H
#define JFLAT_JUNFLAT_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jflat {

constexpr std::uint64_t WORD_ONES = 0x0101010101010101ULL;
constexpr std::uint64_t WORD_HIGHS = 0x8080808080808080ULL;

inline std::uint64_t load_word(const void* from) {
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

inline void store_word(void* to, std::uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    std::memcpy(to, &word, sizeof word);
}

// The high bit of each byte of word that is zero. Bytes above the first
// zero may be marked wrongly, so only the lowest mark is to be trusted.
inline std::uint64_t zero_bytes(std::uint64_t word) { return (word - WORD_ONES) & ~word & WORD_HIGHS; }

// The same for each byte below limit (at most 0x80).
inline std::uint64_t bytes_below(std::uint64_t word, unsigned char limit) {
    return (word - WORD_ONES * limit) & ~word & WORD_HIGHS;
}

inline std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) { return zero_bytes(word ^ (WORD_ONES * byte)); }

// The position of the byte marked by the lowest bit of a non-zero mask.
inline std::size_t first_marked(std::uint64_t mask) { return static_cast<std::size_t>(__builtin_ctzll(mask)) >> 3; }

// Only the marks of the first count (below 8) bytes.
inline std::uint64_t first_bytes(std::uint64_t mask, std::size_t count) {
    return mask & ((std::uint64_t(1) << (count * 8)) - 1);
}

// How many leading bytes a and b have in common.
inline std::size_t common_prefix(const char* a, std::size_t a_length, const char* b, std::size_t b_length) {
    std::size_t n = a_length < b_length ? a_length : b_length;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t differ = load_word(a + i) ^ load_word(b + i);
        if (differ) return i + first_marked(differ);
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

} // namespace jflat

#endif
