#include "junflat/unflatten.h"

#include "junflat/declared_children.h"
#include "junflat/placement.h"
#include "junflat/record_input.h"
#include "output/sink.h"

namespace jflat {

namespace {

UnflattenOutcome outcome(int result, std::uint64_t line = 0, const char* reason = nullptr) {
    return {result, line, reason};
}

UnflattenOutcome run_records(Unflattener& u, RecordInput& input, const bool* read_failed,
                             const UnflattenSettings& settings) {
    std::uint64_t line = 0;
    for (;;) {
        // Runs of records of complete records are placed in a loop of their
        // own; each other record, one at a time, below. Under -u each
        // record is flushed, so there is no run to gain from.
        if (!settings.flush_each_record && settings.complete_records_loop) {
            if (!place_declared_children(u, input, settings.field_separator, line))
                return outcome(UNFLATTEN_NO_MEMORY);
            if (output_error()) return outcome(UNFLATTEN_WRITE_ERROR);
        }
        const char* bytes;
        std::size_t length;
        int got = next_record(input, bytes, length);
        if (got == RECORD_END) break;
        if (got == RECORD_NO_MEMORY) return outcome(UNFLATTEN_NO_MEMORY);
        ++line;
        if (length == 0) continue; // an empty line
        u.out.begin_record();
        int fault = place_record(u, bytes, length, settings.field_separator);
        if (fault != RECORD_FINE) {
            // Nothing of a record that could not be placed stays written.
            u.out.undo_record();
            if (fault == FAULT_NO_MEMORY) return outcome(UNFLATTEN_NO_MEMORY);
            return outcome(UNFLATTEN_MALFORMED, line, fault_reason(fault));
        }
        if (settings.flush_each_record ? !flush_output() : output_error()) return outcome(UNFLATTEN_WRITE_ERROR);
    }
    if (read_failed && *read_failed) return outcome(UNFLATTEN_READ_ERROR);
    end_document(u);
    return outcome(output_error() ? UNFLATTEN_WRITE_ERROR : UNFLATTEN_OK);
}

} // namespace

UnflattenOutcome unflatten(const InputSource& source, const bool* read_failed, const UnflattenSettings& settings,
                           const Allocator& allocator) {
    Unflattener u;
    u.out.compact = settings.compact;
    u.out.escaped = settings.escaped;
    u.stack.allocator = &allocator;
    u.names.allocator = &allocator;
    u.closed.allocator = &allocator;
    RecordInput input = make_record_input(source, read_failed, allocator, settings.record_separator);
    UnflattenOutcome result = run_records(u, input, read_failed, settings);
    release_record_input(input);
    release_stack(u.stack);
    release_names(u.names);
    release_closed(u.closed);
    return result;
}

} // namespace jflat
