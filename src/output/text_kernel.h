// The loop shared by the two text writers: runs of plain bytes are copied a
// vector at a time, and each other byte is looked up in a table built from
// the settings.
#ifndef JFLAT_TEXT_KERNEL_H
#define JFLAT_TEXT_KERNEL_H

#include <cstdint>
#include <cstring>

#include "common/output_buffer.h"
#include "output/output.h"
#include "vectors/vectors.h"

namespace jflat {

enum ByteAction : unsigned char { COPY, DROP, ESCAPE };

struct WriterTable {
    ByteAction action[256];
    char escape_letter[256];
    // Besides the control bytes and DEL, the bytes the table may not copy:
    // the backslash (twice) for write_escaped, the two separators for
    // write_stripped.
    unsigned char special[2];
    vectors::ByteVector special_in_every_lane[2];
    // The same rules as a byte map, for the reader to put texts through.
    ByteMap map;
};

// The tables of write_escaped and write_stripped, built for the settings by
// build_writer_tables (from prepare_output).
extern WriterTable escaping_table;
extern WriterTable stripping_table;
void build_writer_tables();

// The bytes of v that may need more than a copy.
inline vectors::ByteMask special_bytes(const WriterTable& t, vectors::ByteVector v) {
    return matched((at_most(v, 0x1F) | equal(v, 0x7F)) |
                   (equal(v, t.special_in_every_lane[0]) | equal(v, t.special_in_every_lane[1])));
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
        if (special_bytes(t, vectors::ByteVector::from_words(head, tail)).any()) return false;
        store_word(o, head);
        store_word(o + count - 8, tail);
        return true;
    }
    std::uint32_t head = load_word<std::uint32_t>(s);
    std::uint32_t tail = load_word<std::uint32_t>(s + count - 4);
    // Both words in one, and plain letters for the rest of the vector. Only
    // whether a byte is special counts here, not which.
    std::uint64_t both = head | std::uint64_t(tail) << 32;
    if (special_bytes(t, vectors::ByteVector::from_words(both, 0x4141414141414141u)).any()) return false;
    store_word(o, head);
    store_word(o + count - 4, tail);
    return true;
}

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
        std::size_t left = static_cast<std::size_t>(end - s);
        if (left >= 16) {
            vectors::ByteVector v = vectors::ByteVector::load(s);
            // Store all sixteen; only the plain ones before the first special
            // byte are kept.
            store(o, v);
            vectors::ByteMask mask = special_bytes(t, v);
            if (!mask.any()) {
                s += 16;
                o += 16;
                continue;
            }
            unsigned plain = mask.first();
            s += plain;
            o += plain;
        } else if (left >= 4 && copy_plain_tail(t, s, left, o)) {
            return o + left;
        }
        o = write_byte(t, *s++, o);
    }
    return o;
}

// sanitise_into for text that can be read for READABLE_AHEAD bytes from its
// start (handoff.h): a text of up to 16 bytes is one vector, a longer one
// whole vectors and a last one that overlaps them. The first special byte
// hands the rest to sanitise_into.
__attribute__((always_inline)) inline char* sanitise_read_ahead_into(const WriterTable& t, const unsigned char* s,
                                                                     std::size_t length, char* o) {
    using vectors::ByteVector;
    if (length <= 16) {
        ByteVector v = ByteVector::load(s);
        store(o, v);
        if (!special_bytes(t, v).any_before(static_cast<unsigned>(length))) return o + length;
        return sanitise_into(t, s, length, o);
    }
    std::size_t done = 0;
    for (; length - done > 16; done += 16) {
        ByteVector v = ByteVector::load(s + done);
        store(o + done, v);
        if (special_bytes(t, v).any()) return sanitise_into(t, s + done, length - done, o + done);
    }
    ByteVector last = ByteVector::load(s + length - 16);
    if (special_bytes(t, last).any()) return sanitise_into(t, s + done, length - done, o + done);
    store(o + length - 16, last);
    return o + length;
}

// Input bytes written per reservation; each may take two output bytes.
constexpr std::size_t TEXT_CHUNK = OUTPUT_BLOCK_SIZE / 4;

// Writes bytes of any length, a chunk at a time.
inline void write_text(OutputBuffer& out, const WriterTable& t, const char* bytes, std::size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    while (length > 0) {
        std::size_t chunk = length < TEXT_CHUNK ? length : TEXT_CHUNK;
        out.commit(sanitise_into(t, s, chunk, out.reserve(2 * chunk)));
        s += chunk;
        length -= chunk;
    }
}

} // namespace jflat

#endif
