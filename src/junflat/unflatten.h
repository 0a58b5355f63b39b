// junflat: jflat's records back to JSON, as they stream in.
//
// Records are read from an InputSource and cut apart in place
// (record_input.h, record.h), placed against the stack of open containers
// by the path rules (placement.cpp), and written as JSON into the output
// block buffer (json_writer.h). Nothing here depends on how jflat reads
// JSON or writes records: the two programs share only the separator
// conversion, the output buffer and the input sources.
#ifndef JFLAT_JUNFLAT_UNFLATTEN_H
#define JFLAT_JUNFLAT_UNFLATTEN_H

#include <cstdint>

#include "junflat/settings.h"
#include "reader/reader.h"

namespace jflat {

enum UnflattenResult : int {
    UNFLATTEN_OK,        // every record became JSON, and the last document was ended
    UNFLATTEN_MALFORMED, // a record could not: line and reason say which and why
    UNFLATTEN_NO_MEMORY,
    UNFLATTEN_READ_ERROR,
    UNFLATTEN_WRITE_ERROR, // the output sink failed (found after a record)
};

struct UnflattenOutcome {
    int result;
    std::uint64_t line;  // UNFLATTEN_MALFORMED: the record's number, from 1
    const char* reason;  // UNFLATTEN_MALFORMED: the fault, without a newline
};

// Reads records from source to its end and writes their JSON to the output
// buffer, checking the sink after every record and flushing it after every
// record with settings.flush_each_record. At the end of the input, if
// *read_failed (when given) says that it was a read error, the documents are
// left open; otherwise the last one is ended. The final flush is the
// caller's. Every buffer is released before it returns.
UnflattenOutcome unflatten(const InputSource& source, const bool* read_failed, const UnflattenSettings& settings,
                           const Allocator& allocator = default_allocator());

} // namespace jflat

#endif
