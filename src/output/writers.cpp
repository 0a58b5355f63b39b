// The two text writers. Both copy runs of plain bytes a vector at a time and
// look up what to do with the rest in a table built from the settings.
#include <cstdint>
#include <cstring>

#include "output/buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jflat {

namespace {

enum ByteAction : unsigned char { COPY, DROP, ESCAPE };

struct WriterTable {
    // What the table was built for.
    TextWriter writer = nullptr;
    int field_separator = -1;
    int record_separator = -1;
    bool raw_output = false;
    ByteAction action[256];
    char escape_letter[256];
};

WriterTable escaped_table;
WriterTable stripped_table;

void build_escaped(WriterTable& t) {
    for (int c = 0; c < 256; ++c) {
        bool control = c < 0x20 || c == 0x7F;
        t.action[c] = control && !raw_output ? DROP : COPY;
        t.escape_letter[c] = 0;
    }
    t.action['\n'] = t.action['\t'] = t.action['\\'] = ESCAPE;
    t.escape_letter['\n'] = 'n';
    t.escape_letter['\t'] = 't';
    t.escape_letter['\\'] = '\\';
}

void build_stripped(WriterTable& t) {
    for (int c = 0; c < 256; ++c) {
        bool control = (c < 0x20 || c == 0x7F) && c != '\t' && c != '\n';
        t.action[c] = control && !raw_output ? DROP : COPY;
        t.escape_letter[c] = 0;
    }
    t.action[field_separator & 0xFF] = DROP;
    t.action[record_separator & 0xFF] = DROP;
}

// The table for writer under the current settings.
inline const WriterTable& table_for(WriterTable& t, TextWriter writer, void (*build)(WriterTable&)) {
    if (t.writer != writer || t.field_separator != field_separator ||
        t.record_separator != record_separator || t.raw_output != raw_output) {
        build(t);
        t.writer = writer;
        t.field_separator = field_separator;
        t.record_separator = record_separator;
        t.raw_output = raw_output;
    }
    return t;
}

// Up to this many input bytes are written per reservation (each may take
// two output bytes).
constexpr std::size_t WRITER_CHUNK = OUTPUT_BLOCK_SIZE / 4;

#if defined(__SSE2__)
// Bytes the table might not copy unchanged are among these: control bytes,
// DEL, backslash and the two separators. One bit per byte of v.
struct SpecialBytes {
    __m128i highest_control = _mm_set1_epi8(0x1F);
    __m128i del = _mm_set1_epi8(0x7F);
    __m128i backslash = _mm_set1_epi8('\\');
    __m128i fs = _mm_set1_epi8(static_cast<char>(field_separator));
    __m128i rs = _mm_set1_epi8(static_cast<char>(record_separator));

    unsigned in(__m128i v) const {
        __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, highest_control), v), _mm_cmpeq_epi8(v, del)),
            _mm_or_si128(_mm_cmpeq_epi8(v, backslash),
                         _mm_or_si128(_mm_cmpeq_epi8(v, fs), _mm_cmpeq_epi8(v, rs))));
        return static_cast<unsigned>(_mm_movemask_epi8(special));
    }
};

template <typename Word> Word load_word(const unsigned char* s) {
    Word w;
    std::memcpy(&w, s, sizeof w);
    return w;
}
template <typename Word> void store_word(char* o, Word w) { std::memcpy(o, &w, sizeof w); }

// Copies the count bytes at s (4 to 15 of them) to o if none is special,
// with two words that may overlap. Returns false, copying nothing, if one is.
inline bool copy_plain_tail(const SpecialBytes& special, const unsigned char* s, std::size_t count,
                            char* o) {
    if (count >= 8) {
        std::uint64_t head = load_word<std::uint64_t>(s);
        std::uint64_t tail = load_word<std::uint64_t>(s + count - 8);
        __m128i v = _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head));
        if (special.in(v)) return false;
        store_word(o, head);
        store_word(o + count - 8, tail);
        return true;
    }
    std::uint32_t head = load_word<std::uint32_t>(s);
    std::uint32_t tail = load_word<std::uint32_t>(s + count - 4);
    __m128i v = _mm_set_epi32(0x41414141, 0x41414141, static_cast<int>(tail), static_cast<int>(head));
    if (special.in(v)) return false;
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

void write_through_table(const WriterTable& t, const char* bytes, std::size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* const end = s + length;
#if defined(__SSE2__)
    const SpecialBytes special;
#endif
    while (s < end) {
        std::size_t chunk = static_cast<std::size_t>(end - s);
        if (chunk > WRITER_CHUNK) chunk = WRITER_CHUNK;
        const unsigned char* const chunk_end = s + chunk;
        char* o = reserve_output(2 * chunk);
        while (s < chunk_end) {
#if defined(__SSE2__)
            std::size_t left = static_cast<std::size_t>(chunk_end - s);
            if (left >= 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                // Store all sixteen; only the plain ones before the first
                // special byte are kept.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
                unsigned mask = special.in(v);
                if (!mask) {
                    s += 16;
                    o += 16;
                    continue;
                }
                unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
                s += plain;
                o += plain;
            } else if (left >= 4 && copy_plain_tail(special, s, left, o)) {
                s += left;
                o += left;
                break;
            }
#endif
            o = write_byte(t, *s++, o);
        }
        commit_output(o);
    }
}

} // namespace

void write_escaped(const char* bytes, std::size_t length) {
    write_through_table(table_for(escaped_table, write_escaped, build_escaped), bytes, length);
}

void write_stripped(const char* bytes, std::size_t length) {
    write_through_table(table_for(stripped_table, write_stripped, build_stripped), bytes, length);
}

} // namespace jflat
