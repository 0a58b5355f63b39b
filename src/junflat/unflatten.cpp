// junflat: jflat's records back to JSON, as they stream in.
//
// Records are read from an InputSource and cut apart in place
// (record_input.h, record.h), placed against the stack of open containers
// by the path rules (placement.cpp), and written as JSON into the output
// block buffer (json_writer.h), which hands them to the sink. Nothing here
// depends on how jflat reads JSON or writes records: what the two programs
// share is in common/.
#include "jflat/unflatten.h"

#include "common/allocator.h"
#include "junflat/declared_children.h"
#include "junflat/general_path.h"
#include "junflat/placement.h"
#include "junflat/record_input.h"

namespace jflat {

namespace {

UnflattenOutcome outcome(int result, std::uint64_t line = 0, const char* reason = nullptr) {
    return {result, line, reason};
}

UnflattenOutcome run_records(Unflattener& u, RecordInput& input, const UnflattenSettings& settings,
                             bool complete_records_loop) {
    std::uint64_t line = 0;
    for (;;) {
        // Runs of records of complete records are placed in a loop of their
        // own; each other record, one at a time, below. Under -u each
        // record is flushed, so there is no run to gain from.
        if (!settings.flush_each_record && complete_records_loop) {
            if (!place_declared_children(u, input, settings.field_separator, line))
                return outcome(UNFLATTEN_NO_MEMORY);
            if (u.out.failed()) return outcome(UNFLATTEN_WRITE_ERROR);
        }
        const char* bytes;
        std::size_t length;
        int got = next_record(input, bytes, length);
        if (got == RECORD_END) break;
        if (got == RECORD_NO_MEMORY) return outcome(UNFLATTEN_NO_MEMORY);
        ++line;
        if (length == 0) continue; // an empty line
        u.out.begin_record(bytes, length);
        int fault = place_record(u, bytes, length, settings.field_separator);
        // A record whose output was dropped for a bad escape ahead cannot
        // have been placed without reaching it.
        if (fault == RECORD_FINE && !u.out.end_record()) fault = FAULT_BAD_ESCAPE;
        if (fault != RECORD_FINE) {
            // Nothing of a record that could not be placed stays written.
            u.out.undo_record();
            if (fault == FAULT_NO_MEMORY) return outcome(UNFLATTEN_NO_MEMORY);
            return outcome(UNFLATTEN_MALFORMED, line, fault_reason(fault));
        }
        if (settings.flush_each_record ? !u.out.flush() : u.out.failed()) return outcome(UNFLATTEN_WRITE_ERROR);
    }
    if (input.read_failed) return outcome(UNFLATTEN_READ_ERROR);
    end_document(u);
    return outcome(u.out.failed() ? UNFLATTEN_WRITE_ERROR : UNFLATTEN_OK);
}

UnflattenOutcome convert(const InputSource& source, const UnflattenSettings& settings, const OutputSink& sink,
                         const Allocator& allocator, bool complete_records_loop) {
    OutputBuffer* output = create<OutputBuffer>(allocator, sink);
    if (!output) return outcome(UNFLATTEN_NO_MEMORY);
    UnflattenOutcome result;
    {
        Unflattener u(*output);
        u.out.compact = settings.compact;
        u.out.escaped = settings.escaped;
        u.stack.allocator = &allocator;
        u.names.allocator = &allocator;
        u.closed.allocator = &allocator;
        u.long_indices.allocator = &allocator;
        // JSON Lines are compact whatever the setting.
        if (settings.lines) u.out.compact = true;
        RecordInput input = make_record_input(source, allocator, settings.record_separator);
        if (settings.lines && !begin_lines(u)) result = outcome(UNFLATTEN_NO_MEMORY);
        else result = run_records(u, input, settings, complete_records_loop);
        release_record_input(input);
        release_stack(u.stack);
        release_names(u.names);
        release_closed(u.closed);
        release_long_indices(u.long_indices);
    }
    // The output comes before whatever the caller says of the outcome.
    if (!output->flush() && result.result == UNFLATTEN_OK) result = outcome(UNFLATTEN_WRITE_ERROR);
    destroy(allocator, output);
    return result;
}

} // namespace

UnflattenOutcome unflatten(const InputSource& source, const UnflattenSettings& settings, const OutputSink& sink,
                           const Allocator& allocator) {
    return convert(source, settings, sink, allocator, true);
}

UnflattenOutcome unflatten_by_general_path(const InputSource& source, const UnflattenSettings& settings,
                                           const OutputSink& sink, const Allocator& allocator) {
    return convert(source, settings, sink, allocator, false);
}

} // namespace jflat
