// The loop shared by the two text writers: runs of plain bytes are copied a
// vector at a time, and each other byte is looked up in a table built from
// the settings.
#ifndef JFLAT_TEXT_KERNEL_H
#define JFLAT_TEXT_KERNEL_H

#include <cstdint>
#include <cstring>

#include "output/buffer.h"
#include "output/output.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jflat {

enum ByteAction : unsigned char { COPY, DROP, ESCAPE };

struct WriterTable {
    ByteAction action[256];
    char escape_letter[256];
    // Every byte the table does not copy is a control byte, DEL, or one of
    // these two.
    unsigned char also_special[2];
    // The table copies every byte of numbers and literals as it is.
    bool copies_scalars;
    // The same rules as a form for the reader to put texts in.
    TextForm form;
#if defined(__SSE2__)
    __m128i first_special;  // also_special[0] in every lane
    __m128i second_special; // also_special[1] in every lane
#endif
};

// The table for write_escaped or write_stripped under the current settings,
// or nullptr for any other writer.
const WriterTable* table_for_writer(TextWriter writer);

#if defined(__SSE2__)
// One bit per byte of v that may need more than a copy.
inline unsigned special_bytes(const WriterTable& t, __m128i v) {
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, t.first_special),
                                              _mm_cmpeq_epi8(v, t.second_special)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, other)));
}

template <typename Word> inline Word load_word(const unsigned char* s) {
    Word w;
    std::memcpy(&w, s, sizeof w);
    return w;
}
template <typename Word> inline void store_word(char* o, Word w) { std::memcpy(o, &w, sizeof w); }

// Copies the count bytes at s (4 to 15 of them) to o with two words that
// may overlap, if none of them is special. Otherwise copies nothing and
// returns false.
inline bool copy_plain_tail(const WriterTable& t, const unsigned char* s, std::size_t count, char* o) {
    if (count >= 8) {
        std::uint64_t head = load_word<std::uint64_t>(s);
        std::uint64_t tail = load_word<std::uint64_t>(s + count - 8);
        __m128i v = _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head));
        if (special_bytes(t, v)) return false;
        store_word(o, head);
        store_word(o + count - 8, tail);
        return true;
    }
    std::uint32_t head = load_word<std::uint32_t>(s);
    std::uint32_t tail = load_word<std::uint32_t>(s + count - 4);
    __m128i v = _mm_set_epi32(0x41414141, 0x41414141, static_cast<int>(tail), static_cast<int>(head));
    if (special_bytes(t, v)) return false;
    store_word(o, head);
    store_word(o + count - 4, tail);
    return true;
}
#endif

inline char* write_byte(const WriterTable& t, unsigned char c, char* o) {
    switch (t.action[c]) {
    case COPY: *o++ = static_cast<char>(c); break;
    case DROP: break;
    case ESCAPE:
        *o++ = '\\';
        *o++ = t.escape_letter[c];
        break;
    }
    return o;
}

// Writes the sanitised form of the length bytes at s to o, which must have
// room for 2 * length bytes, and returns the end of what it wrote.
__attribute__((always_inline)) inline char* sanitise_into(const WriterTable& t, const unsigned char* s, std::size_t length, char* o) {
    const unsigned char* const end = s + length;
    while (s < end) {
#if defined(__SSE2__)
        std::size_t left = static_cast<std::size_t>(end - s);
        if (left >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            // Store all sixteen; only the plain ones before the first special
            // byte are kept.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            unsigned mask = special_bytes(t, v);
            if (!mask) {
                s += 16;
                o += 16;
                continue;
            }
            unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
            s += plain;
            o += plain;
        } else if (left >= 4 && copy_plain_tail(t, s, left, o)) {
            return o + left;
        }
#endif
        o = write_byte(t, *s++, o);
    }
    return o;
}

#if defined(__SSE2__)
// sanitise_into for text that can be read for READABLE_AHEAD bytes from its
// start (see read_json): a text of up to 16 bytes is one vector, a longer
// one whole vectors and a last one that overlaps them. The first special
// byte hands the rest to sanitise_into.
__attribute__((always_inline)) inline char* sanitise_read_ahead_into(const WriterTable& t, const unsigned char* s,
                                                                     std::size_t length, char* o) {
    static_assert(READABLE_AHEAD >= 16, "a short text is loaded as one vector");
    if (length <= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        if (!(special_bytes(t, v) & (0xFFFFu >> (16 - length)))) return o + length;
        return sanitise_into(t, s, length, o);
    }
    std::size_t done = 0;
    for (; length - done > 16; done += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + done));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + done), v);
        if (special_bytes(t, v)) return sanitise_into(t, s + done, length - done, o + done);
    }
    __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + length - 16));
    if (special_bytes(t, last)) return sanitise_into(t, s + done, length - done, o + done);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + length - 16), last);
    return o + length;
}
#else
inline char* sanitise_read_ahead_into(const WriterTable& t, const unsigned char* s, std::size_t length, char* o) {
    return sanitise_into(t, s, length, o);
}
#endif

// Input bytes written per reservation; each may take two output bytes.
constexpr std::size_t TEXT_CHUNK = OUTPUT_BLOCK_SIZE / 4;

// Writes bytes of any length, a chunk at a time.
inline void write_text(const WriterTable& t, const char* bytes, std::size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    while (length > 0) {
        std::size_t chunk = length < TEXT_CHUNK ? length : TEXT_CHUNK;
        commit_output(sanitise_into(t, s, chunk, reserve_output(2 * chunk)));
        s += chunk;
        length -= chunk;
    }
}

} // namespace jflat

#endif
