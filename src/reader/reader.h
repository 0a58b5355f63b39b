// The JSON event reader: turns a byte stream into value events.
//
// The reader knows nothing of records or output. It pulls blocks of bytes
// from an InputSource, keeps the path to the current position in a fixed
// stack of PathNode, and calls a ValueHandler the moment a value is complete
// (a container is reported when it opens). Both, and what else passes to
// the handler, are in handoff.h.
#ifndef JFLAT_READER_H
#define JFLAT_READER_H

#include <cstddef>
#include <cstdint>

#include "common/allocator.h"
#include "jflat/input.h"
#include "handoff/handoff.h"

namespace jflat {

// Results of read_json.
enum ReadResult : int {
    READ_OK = 0,
    READ_INVALID = -1,
    READ_NO_MEMORY = -2,
    // The source failed, where its end would have left a complete document.
    READ_SOURCE_ERROR = -3,
    READ_STOPPED = -4, // the handler asked to stop
    // read_json_between: the input ended where the reading was to end, in
    // the state it was to end in; or in another state.
    READ_AT_END = -5,
    READ_ELSEWHERE = -6,
};

// Numbers longer than this are cut here and the document is then invalid.
constexpr std::size_t MAX_NUMBER_LENGTH = 127;

// Reads one JSON document from source, calling handler with context for
// each value. Returns READ_OK, READ_INVALID, READ_NO_MEMORY,
// READ_SOURCE_ERROR (a failed source is otherwise taken for the end of
// input) or READ_STOPPED. Its state, some 130 KiB, and every buffer come
// from allocator (a refusal of the first is READ_NO_MEMORY before any byte
// is read) and are released before it returns. With a byte map, names and
// string values are put in its form where they can be (see handoff.h).
int read_json(ValueHandler handler, void* context, const InputSource& source,
              const Allocator& allocator = default_allocator(), const ByteMap* map = nullptr);

// One open container of a reading that starts inside a document.
struct OpenLevel {
    int type;          // TYPE_ARRAY or TYPE_OBJECT
    const char* name;  // the member name it sits under, decoded; empty for array elements and the top
    std::size_t name_length;
    std::uint64_t index; // position of the element being read in it
};

// A point inside a document just after a comma that separates two elements
// of the innermost of depth (1 to MAX_OPEN_CONTAINERS) open containers,
// outermost first: so a member name comes next in an object, a value in an
// array.
struct ReaderState {
    std::size_t depth;
    const OpenLevel* levels;
};

// A source that may lend the reader bytes it holds instead of storing them
// at buffer: read returns a count as InputSource::read does, and either
// stores that many at buffer or points *lent at them, where they stay
// unchanged, with LENT_SLACK readable bytes after them, until its next
// call.
struct LendingSource {
    std::ptrdiff_t (*read)(void* context, unsigned char* buffer, std::size_t capacity, const unsigned char** lent);
    void* context;
};
constexpr std::size_t LENT_SLACK = 64;

// The start names of read_json_between that are read where they lie rather
// than copied: those of this many bytes or more. So the readers of many
// pieces that start under the same long names hold them once between
// them, where their caller does.
constexpr std::size_t LONG_START_NAME = 256;

// As read_json, for a piece of a document: the reading starts at start (or
// at the top of the document, for nullptr). With end, the end of input is
// no end of the document: the result is then READ_AT_END if the reader
// stands in the state end, READ_ELSEWHERE otherwise. Without it the end of
// input is the document's, as for read_json. A name of start that is
// LONG_START_NAME bytes or longer must have a NUL after it and stay
// unchanged for the reading: the reader hands it over where it lies until
// it reads a name of its own there.
int read_json_between(ValueHandler handler, void* context, const LendingSource& source, const Allocator& allocator,
                      const ByteMap* map, const ReaderState* start, const ReaderState* end);

// A reading of JSON Lines: one JSON text a line, each reported as an
// element of an array that is never reported itself (node 0, whose index
// counts the lines that are not blank), so that a line's text may nest as
// deep as a document. A line of white space alone is skipped; a line that
// is not exactly one text is READ_INVALID. The last line needs no LF.
struct LineReading {
    std::uint64_t first_index = 0; // the index of the first line that is not blank
    // As the reading returns: the LFs passed (a fault is on the line after
    // them), the lines that were not blank read whole, and with
    // READ_INVALID the offset of the first byte of the line at fault,
    // counted from the first byte read.
    std::uint64_t lines = 0;
    std::uint64_t elements = 0;
    std::uint64_t offset = 0;
};

// As read_json, for JSON Lines; from lending where it has a read function,
// from source otherwise.
int read_lines(ValueHandler handler, void* context, const InputSource& source, const LendingSource& lending,
               const Allocator& allocator, const ByteMap* map, LineReading& reading);

// The block that read_json and read_json_between take first, for their
// state: what they take after it is for names and strings, each from
// MINIMUM_CAPACITY up as it grows.
std::size_t reader_state_bytes();

} // namespace jflat

#endif
