// What the planner learns from one chunk of a document without the rest:
// where its strings leave it under each state it may start in, and, once
// that state is known, how it changes the stack of open containers.
//
// Both are read from the bytes alone and are right for every piece of a
// valid document. For anything else they may be wrong; the readers that
// run from the cuts they give find that out (read_json_between), so a
// wrong guess costs time, never a wrong record.
#ifndef JFLAT_PARALLEL_CHUNK_SCAN_H
#define JFLAT_PARALLEL_CHUNK_SCAN_H

#include <cstddef>
#include <cstdint>

#include "reader/reader.h"

namespace jflat {

// Where a byte of a document stands with respect to strings.
enum StringState : unsigned char {
    OUTSIDE_STRING,
    INSIDE_STRING,
    AFTER_BACKSLASH, // inside a string, the byte before a backslash that escapes this one
};
constexpr int STRING_STATES = 3;

// The state after the count bytes at bytes, for each state before them.
void string_states_after(const unsigned char* bytes, std::size_t count, StringState after[STRING_STATES]);

// A container that a piece of a document opens and leaves open.
struct OpenedContainer {
    int type;             // TYPE_ARRAY or TYPE_OBJECT
    std::uint64_t offset; // of its bracket in the file
    std::uint64_t commas; // seen in it at its own level
};

// How a piece of a document changes the stack of open containers: it
// closes `closed` of those open at its start, innermost first, after
// closed_commas[i] commas in each; adds `commas` commas to the one it then
// stands in; and leaves `opened` of its own open, outermost first.
struct StackChange {
    bool beyond_limits = false; // more than MAX_OPEN_CONTAINERS either way: no document
    bool stopped_at_comma = false;
    std::size_t closed = 0;
    std::uint64_t closed_commas[MAX_OPEN_CONTAINERS];
    std::uint64_t commas = 0;
    std::size_t opened = 0;
    OpenedContainer opens[MAX_OPEN_CONTAINERS];
};

// Scans the count bytes at bytes, which lie at offset in the file, from
// state `from`. With stop_after_comma it stops just after the first comma
// outside strings. Returns how many bytes it scanned; change receives what
// they do to the stack. A scan that stops at a comma ends outside strings.
std::size_t scan_structure(const unsigned char* bytes, std::size_t count, std::uint64_t offset, StringState from,
                           bool stop_after_comma, StackChange& change);

// What a chunk does to the stack when it starts in a given state: up to
// and with its first comma outside strings (the cut, unless the chunk
// starts the document), then the rest; and the state it ends in.
struct ChunkReading {
    StackChange before_cut;
    StackChange after_cut;
    bool has_cut;
    std::uint64_t cut_offset;
    StringState end;
};

// The code that reads a chunk both ways (below), on readings cleared
// already: that built for the target, or a copy built for processors that
// have more (AVX2 and its kin on x86-64). A run asks chunk_scanner() once,
// when it starts, for the one this processor runs best.
using ChunkScanner = void (*)(const unsigned char* bytes, std::size_t count, std::uint64_t offset,
                              bool document_start, ChunkReading& outside, ChunkReading& inside);
ChunkScanner chunk_scanner();
// The one built for the target, whatever the processor has: what
// chunk_scanner() gives where it has no more. For tests and the fuzz
// target, so that they run each copy on a processor that picks the other.
ChunkScanner target_chunk_scanner();

// Both readings of the count bytes at bytes (offset in the file) that
// start outside a string and inside one, in one pass, by scanner: the
// escapes are the same for both, and each byte is inside a string in
// exactly one of them. With document_start the chunk has no cut. A chunk
// that starts just after a backslash is read by scan_structure itself.
void read_chunk_both_ways(ChunkScanner scanner, const unsigned char* bytes, std::size_t count, std::uint64_t offset,
                          bool document_start, ChunkReading& outside, ChunkReading& inside);

} // namespace jflat

#endif
