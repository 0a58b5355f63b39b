// junflat: jflat's records back to JSON, as they stream in.
//
// Records are read from an InputSource and cut apart in place
// (record_input.h, record.h), placed against the stack of open containers
// by the path rules (placement.cpp), and written as JSON into the output
// block buffer (json_writer.h), which hands them to the sink. Nothing here
// depends on how jflat reads JSON or writes records: what the two programs
// share is in common/.
#ifndef JFLAT_JUNFLAT_UNFLATTEN_H
#define JFLAT_JUNFLAT_UNFLATTEN_H

#include <cstdint>

#include "common/allocator.h"
#include "common/input.h"
#include "common/output_buffer.h"
#include "junflat/settings.h"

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

// Reads records from source to its end and writes their JSON to sink
// through a block buffer, checking the sink after every record and flushing
// it after every record with settings.flush_each_record. At the end of the
// input the last document is ended, unless the source failed: the documents
// are then left open. Whatever the outcome, what was written is flushed to
// sink before it returns; a failure of that flush is UNFLATTEN_WRITE_ERROR
// only when all else went well. Every block, the output buffer's included,
// comes from allocator and is released before it returns.
UnflattenOutcome unflatten(const InputSource& source, const UnflattenSettings& settings, OutputSink sink,
                           const Allocator& allocator = default_allocator());

} // namespace jflat

#endif
