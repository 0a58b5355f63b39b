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

// How many of the first n bytes of a and b are the same. Both must be
// readable for 8 bytes past n.
inline std::size_t common_prefix_ahead(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    // Paths are mostly longer than a word: two at a time, one test.
    for (; i + 8 < n; i += 16) {
        std::uint64_t low = load_word(a + i) ^ load_word(b + i);
        std::uint64_t high = load_word(a + i + 8) ^ load_word(b + i + 8);
        if (low | high) {
            std::size_t at = low ? i + first_marked(low) : i + 8 + first_marked(high);
            return at < n ? at : n;
        }
    }
    if (i < n) {
        std::uint64_t differ = load_word(a + i) ^ load_word(b + i);
        if (differ) {
            std::size_t at = i + first_marked(differ);
            return at < n ? at : n;
        }
    }
    return n;
}

// The position of the first byte equal to byte among the n at s, or n. s
// must be readable for 8 bytes past n.
inline std::size_t find_byte_ahead(const char* s, std::size_t n, unsigned char byte) {
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t found = bytes_equal(load_word(s + i), byte);
        if (found) {
            std::size_t at = i + first_marked(found);
            return at < n ? at : n;
        }
    }
    return n;
}

// Copies n bytes by words: from must be readable, and to writable, for 8
// bytes past n.
inline char* copy_ahead(char* to, const char* from, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) std::memcpy(to + i, from + i, 8);
    return to + n;
}

} // namespace jflat

#endif
