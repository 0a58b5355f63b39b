// What the two text writers share: runs of plain bytes are copied a vector
// at a time (vectors/plain_runs.h), and each other byte is looked up in a
// table built from the settings.
#ifndef JFLAT_TEXT_KERNEL_H
#define JFLAT_TEXT_KERNEL_H

#include <cstddef>

#include "common/output_buffer.h"
#include "handoff/handoff.h"
#include "jflat/flatten.h"
#include "vectors/plain_runs.h"
#include "vectors/vectors.h"

namespace jflat {

enum ByteAction : unsigned char { COPY, DROP, ESCAPE };

struct WriterTable {
    ByteAction action[256];
    char escape_letter[256];
    // Besides the control bytes and DEL, the bytes the table may not copy:
    // the backslash (twice) for the escaping writer, the two separators for
    // the stripping writer.
    unsigned char special[2];
    vectors::ByteVector special_in_every_lane[2];
    // The same rules as a byte map, for the reader to put texts through.
    ByteMap map;
};

// Sets t to the rules of the settings' text writer (WRITE_ESCAPED or
// WRITE_STRIPPED) under the settings.
void build_writer_table(WriterTable& t, const FlattenSettings& settings);

// The bytes the table may not copy, as a stop set (vectors/plain_runs.h):
// the control bytes, DEL and its two special bytes.
struct SpecialBytes {
    const WriterTable& table;
    vectors::ByteMask in(vectors::ByteVector v) const {
        return matched((at_most(v, 0x1F) | equal(v, 0x7F)) |
                       (equal(v, table.special_in_every_lane[0]) | equal(v, table.special_in_every_lane[1])));
    }
};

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

// The rest of a text from its first special byte, at s, to end: each
// special byte through the table, the plain runs between them copied. Out
// of line, as few texts come here (most are put through the byte map as
// they are read), so that the callers' own code stays small.
__attribute__((noinline)) inline char* sanitise_from_special(const WriterTable& t, const unsigned char* s,
                                                             const unsigned char* end, char* o) {
    const SpecialBytes special = {t};
    for (;;) {
        o = write_byte(t, *s++, o);
        if (s == end) return o;
        PlainRun run = copy_plain_run<ShortText::EXACT>(o, s, static_cast<std::size_t>(end - s), special);
        s += run.length;
        o += run.length;
        if (!run.at_stop) return o;
    }
}

// Writes the sanitised form of the length bytes at s to o, which must have
// room for 2 * length bytes, and returns the end of what it wrote.
__attribute__((always_inline)) inline char* sanitise_into(const WriterTable& t, const unsigned char* s,
                                                          std::size_t length, char* o) {
    if (length == 0) return o; // the elements of arrays, which have no name
    PlainRun run = copy_plain_run<ShortText::EXACT>(o, s, length, SpecialBytes{t});
    if (!run.at_stop) return o + length;
    return sanitise_from_special(t, s + run.length, s + length, o + run.length);
}

// sanitise_into for text that can be read for READABLE_AHEAD bytes from its
// start (handoff.h), with room for a vector at o: a text of up to 16 bytes
// is one vector.
__attribute__((always_inline)) inline char* sanitise_read_ahead_into(const WriterTable& t, const unsigned char* s,
                                                                     std::size_t length, char* o) {
    PlainRun run = copy_plain_run<ShortText::WHOLE_VECTOR>(o, s, length, SpecialBytes{t});
    if (!run.at_stop) return o + length;
    return sanitise_from_special(t, s + run.length, s + length, o + run.length);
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
