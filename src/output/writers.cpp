// The two text writers. Both copy runs of plain bytes a vector at a time and
// look up what to do with the rest in a table built from the settings.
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

void write_through_table(const WriterTable& t, const char* bytes, std::size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* const end = s + length;
#if defined(__SSE2__)
    // Every byte the table might not copy unchanged is one of these: control
    // bytes, DEL, backslash and the two separators.
    const __m128i highest_control = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i fs = _mm_set1_epi8(static_cast<char>(field_separator));
    const __m128i rs = _mm_set1_epi8(static_cast<char>(record_separator));
#endif
    while (s < end) {
        std::size_t chunk = static_cast<std::size_t>(end - s);
        if (chunk > WRITER_CHUNK) chunk = WRITER_CHUNK;
        const unsigned char* const chunk_end = s + chunk;
        char* o = reserve_output(2 * chunk);
        while (s < chunk_end) {
#if defined(__SSE2__)
            if (chunk_end - s >= 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                __m128i special = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, highest_control), v),
                                 _mm_cmpeq_epi8(v, del)),
                    _mm_or_si128(_mm_cmpeq_epi8(v, backslash),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, fs), _mm_cmpeq_epi8(v, rs))));
                // Store all sixteen; only the plain ones before the first
                // special byte are kept.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
                int mask = _mm_movemask_epi8(special);
                if (!mask) {
                    s += 16;
                    o += 16;
                    continue;
                }
                int plain = __builtin_ctz(static_cast<unsigned>(mask));
                s += plain;
                o += plain;
            }
#endif
            unsigned char c = *s++;
            switch (t.action[c]) {
            case COPY: *o++ = static_cast<char>(c); break;
            case DROP: break;
            case ESCAPE:
                *o++ = '\\';
                *o++ = t.escape_letter[c];
                break;
            }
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
