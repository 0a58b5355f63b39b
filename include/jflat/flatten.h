// JSON to records: one document from an InputSource, one record per value
// (objects and arrays too, each when it opens), written to an OutputSink
// or handed to a callback as a RecordView.
//
// A record is the value's path, field_separator, its type letter,
// field_separator, its text and record_separator: the path is built of
// "." before each member name and "[]" (or "[index]" with show_index) for
// each array element; names and texts pass through the text writer. The
// letters and the bytes of paths are in record_format.h.
#ifndef JFLAT_API_FLATTEN_H
#define JFLAT_API_FLATTEN_H

#include <cstddef>
#include <cstdint>

#include "jflat/allocator.h"
#include "jflat/input.h"
#include "jflat/output.h"
#include "jflat/record_format.h"

namespace jflat {

// What names and string values pass through.
enum TextWriter : int {
    // TAB, LF and backslash as \t, \n and \\; other control bytes and DEL
    // dropped unless raw_output.
    WRITE_ESCAPED,
    // The separator bytes dropped; TAB and LF as they are; other control
    // bytes and DEL dropped unless raw_output.
    WRITE_STRIPPED,
};

struct FlattenSettings {
    unsigned char field_separator = '\t';
    unsigned char record_separator = '\n';
    bool show_index = false;        // array indices in paths
    bool raw_output = false;        // control bytes other than TAB and LF kept
    bool flush_each_record = false; // the sink is given each record as it ends
    TextWriter text_writer = WRITE_ESCAPED;
    // JSON Lines: one JSON text a line, each line's records under its
    // element step, as if the lines were the elements of one array ("[N]"
    // with show_index, N counting the lines that are not blank from 0),
    // with no record of the array itself. Lines of white space alone (a CR
    // before the LF among it) are skipped; the last line needs no LF; each
    // line's text may nest as deep as a document. A line that is not
    // exactly one text is FLATTEN_INVALID, with the records before its
    // fault written. After a read of the source that returned less than
    // was asked, the records of the lines read are handed to the sink
    // before the next read: so the records of lines that arrive slowly
    // leave as they come.
    bool lines = false;
};

enum FlattenResult : int {
    FLATTEN_OK,           // every value became a record, and all was written
    // The input is no JSON document, or goes past the limits (63 open
    // containers, numbers longer than 127 characters); the records before
    // the fault were written.
    FLATTEN_INVALID,
    FLATTEN_NO_MEMORY,    // the allocator refused; the records before were written
    FLATTEN_READ_ERROR,   // the source failed after a complete document
    FLATTEN_WRITE_ERROR,  // the sink failed; nothing more was read
    FLATTEN_STOPPED,      // flatten_records: the callback returned false
};

struct FlattenOutcome {
    int result; // a FlattenResult
    // Where a failure was found: the byte offset in the input, counted from
    // the first byte read from the source; with lines, the line at fault,
    // from 1, and offset where that line begins.
    std::uint64_t offset = 0;
    std::uint64_t line = 0;
};

// Reads one document from source and writes its records to sink; input of
// white space alone gives no record and FLATTEN_OK. A source that fails
// inside the document reads as a document cut short (FLATTEN_INVALID).
// Whatever the outcome, what was written is handed to the sink before it
// returns. Every block comes from allocator (some 220 KiB for the whole
// call, plus the longest names and string) and is released before it
// returns.
FlattenOutcome flatten(const InputSource& source, const FlattenSettings& settings, const OutputSink& sink,
                       const Allocator& allocator = default_allocator());

// One record's fields, exactly as flatten would write them: path,
// field_separator, type, field_separator, value and record_separator make
// the record. The bytes stay valid only during the callback.
struct RecordView {
    const char* path;
    std::size_t path_length;
    char type; // a NodeType letter
    const char* value;
    std::size_t value_length;
};

// Returns false to stop the reading: flatten_records then returns
// FLATTEN_STOPPED without calling it again.
using RecordCallback = bool (*)(void* context, const RecordView& record);

// As flatten, but each record goes to callback instead of a sink
// (flush_each_record has no meaning here).
FlattenOutcome flatten_records(const InputSource& source, const FlattenSettings& settings, RecordCallback callback,
                               void* context, const Allocator& allocator = default_allocator());

} // namespace jflat

#endif
