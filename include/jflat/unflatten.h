// Records back to JSON: records as flatten writes them, from an
// InputSource, as JSON text to an OutputSink, as they stream in.
//
// Each record's path places its value against the containers open so far;
// a path may also imply containers that no record of their own opened, so
// that a selection of records (every container's own record filtered out)
// still comes back as JSON. Records with an empty path each begin a new
// document.
#ifndef JFLAT_API_UNFLATTEN_H
#define JFLAT_API_UNFLATTEN_H

#include <cstdint>

#include "jflat/allocator.h"
#include "jflat/export.h"
#include "jflat/input.h"
#include "jflat/output.h"

namespace jflat {

struct UnflattenSettings {
    bool compact = false;           // each top-level value on one line
    bool flush_each_record = false; // the sink is given the JSON of each record as it ends
    // The records came from the escaping writer (\t, \n and \\ in names and
    // values); false for the stripping writer.
    bool escaped = true;
    unsigned char field_separator = '\t';
    unsigned char record_separator = '\n';
    // The records of JSON Lines back to JSON Lines: each element of the
    // top level one compact text on its own line.
    bool lines = false;
};

enum UnflattenResult : int {
    UNFLATTEN_OK,        // every record became JSON, and the last document was ended
    UNFLATTEN_MALFORMED, // a record could not: line and reason say which and why
    UNFLATTEN_NO_MEMORY,
    UNFLATTEN_READ_ERROR,  // the source failed; the documents are left open
    UNFLATTEN_WRITE_ERROR, // the sink failed (found after a record)
};

struct UnflattenOutcome {
    int result;         // an UnflattenResult
    std::uint64_t line; // UNFLATTEN_MALFORMED: the record's number, from 1
    const char* reason; // UNFLATTEN_MALFORMED: the fault, without a newline
    // UNFLATTEN_MALFORMED: the byte offset of the record's first byte in
    // the input, from the first byte read from the source.
    std::uint64_t offset = 0;
};

// Reads records from source to its end and writes their JSON to sink.
// Nothing of a record that cannot be placed is written. Whatever the
// outcome, what was written is handed to the sink before it returns. Every
// block comes from allocator (some 320 KiB, 66 KiB more once a member
// object or array of the top-level object has closed, more for a record
// longer than 256 KiB or many containers) and is released before it
// returns.
JFLAT_API UnflattenOutcome unflatten(const InputSource& source, const UnflattenSettings& settings, const OutputSink& sink,
                           const Allocator& allocator = default_allocator());

} // namespace jflat

#endif
