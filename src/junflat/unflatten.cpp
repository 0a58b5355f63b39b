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
#include "junflat/lines_piece.h"
#include "junflat/placement.h"
#include "junflat/record_input.h"

#include <cstring>

namespace jflat {

namespace {

UnflattenOutcome outcome(int result, std::uint64_t line = 0, const char* reason = nullptr) {
    return {result, line, reason};
}

// What a piece of JSON Lines notes of itself as it is read: the output so
// far is what its counting sink passed on and what the block holds.
struct PieceTrack {
    LinesPiece* piece;
    const OutputBuffer* output;
    const std::uint64_t* passed;
    std::uint64_t written() const { return *passed + output->mark(); }
};

bool note_index_of(const Unflattener& u, ElementIndex& to, const Allocator& allocator) {
    const Container& array = u.stack.items[0];
    ElementIndex from;
    from.value = array.last_index;
    if (from.value == LONG_INDEX) {
        const LongIndices& indices = u.long_indices;
        // The top-level array's digits are the first noted, if any.
        if (indices.count && indices.entries[0].position == 0) {
            from.digits = indices.digits;
            from.length = indices.entries[0].length;
        }
    }
    return copy_index(to, from, allocator);
}

template <bool PIECE>
UnflattenOutcome run_records(Unflattener& u, RecordInput& input, const UnflattenSettings& settings,
                             bool complete_records_loop, PieceTrack* track = nullptr) {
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
        std::uint64_t before = 0;
        const bool unknown = PIECE && u.index_before_unknown;
        if (unknown) before = track->written();
        u.out.begin_record(bytes, length);
        int fault = place_record(u, bytes, length, settings.field_separator);
        // A record whose output was dropped for a bad escape ahead cannot
        // have been placed without reaching it.
        if (fault == RECORD_FINE && !u.out.end_record()) fault = FAULT_BAD_ESCAPE;
        if (PIECE) {
            LinesPiece& piece = *track->piece;
            // Its order is checked before anything else can fail.
            if (unknown && !u.index_before_unknown) {
                piece.first_seen = true;
                piece.first_line = line;
                piece.output_before_first = before;
                if (!note_index_of(u, piece.first, *u.stack.allocator)) return outcome(UNFLATTEN_NO_MEMORY);
            }
            if (fault == RECORD_FINE) piece.placed_any = true;
        }
        if (fault != RECORD_FINE) {
            // Nothing of a record that could not be placed stays written.
            u.out.undo_record();
            if (fault == FAULT_NO_MEMORY) return outcome(UNFLATTEN_NO_MEMORY);
            return outcome(UNFLATTEN_MALFORMED, line, fault_reason(fault));
        }
        if (settings.flush_each_record ? !u.out.flush() : u.out.failed()) return outcome(UNFLATTEN_WRITE_ERROR);
    }
    if (input.read_failed) return outcome(UNFLATTEN_READ_ERROR);
    if (PIECE) {
        LinesPiece& piece = *track->piece;
        piece.lines = line;
        piece.output_before_end = track->written();
        piece.has_index = !u.index_before_unknown && u.stack.items[0].has_index;
        if (piece.has_index && !note_index_of(u, piece.last, *u.stack.allocator)) return outcome(UNFLATTEN_NO_MEMORY);
    }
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
        else result = run_records<false>(u, input, settings, complete_records_loop);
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

// The sink of a piece, which counts what it passes on.
struct CountingSink {
    OutputSink sink;
    std::uint64_t passed = 0;
    static bool write(void* context, const char* bytes, std::size_t length) {
        CountingSink& s = *static_cast<CountingSink*>(context);
        s.passed += length;
        return s.sink.write(s.sink.context, bytes, length);
    }
};

} // namespace

bool index_not_below(const ElementIndex& index, const ElementIndex& before) {
    if (index.value != LONG_INDEX || before.value != LONG_INDEX) return index.value >= before.value;
    if (index.length != before.length) return index.length > before.length;
    return std::memcmp(index.digits, before.digits, index.length) >= 0;
}

bool copy_index(ElementIndex& to, const ElementIndex& from, const Allocator& allocator) {
    to.value = from.value;
    to.length = 0;
    if (from.length && ensure_capacity(to.digits, to.capacity, 0, from.length, allocator) != 0) return false;
    if (from.length) std::memcpy(to.digits, from.digits, from.length);
    to.length = from.length;
    return true;
}

void release_index(ElementIndex& index, const Allocator& allocator) {
    if (index.digits) allocator.release(allocator.context, index.digits);
    index = ElementIndex{};
}

void release_lines_piece(LinesPiece& piece, const Allocator& allocator) {
    release_index(piece.first, allocator);
    release_index(piece.last, allocator);
}

void unflatten_lines_piece(const InputSource& source, const UnflattenSettings& settings, const OutputSink& sink,
                           LinesPiece& piece, const Allocator& allocator) {
    CountingSink counting;
    counting.sink = sink;
    OutputBuffer* output = create<OutputBuffer>(allocator, OutputSink{CountingSink::write, &counting});
    if (!output) {
        piece.outcome = outcome(UNFLATTEN_NO_MEMORY);
        return;
    }
    {
        Unflattener u(*output);
        u.out.compact = true;
        u.out.escaped = settings.escaped;
        u.stack.allocator = &allocator;
        u.names.allocator = &allocator;
        u.closed.allocator = &allocator;
        u.long_indices.allocator = &allocator;
        RecordInput input = make_record_input(source, allocator, settings.record_separator);
        if (!begin_lines(u)) {
            piece.outcome = outcome(UNFLATTEN_NO_MEMORY);
        } else {
            if (piece.after_others) {
                Container& array = u.stack.items[0];
                array.has_index = true;
                array.last_index = LONG_INDEX;
                u.index_before_unknown = true;
            }
            PieceTrack track{&piece, output, &counting.passed};
            piece.outcome = run_records<true>(u, input, settings, true, &track);
        }
        release_record_input(input);
        release_stack(u.stack);
        release_names(u.names);
        release_closed(u.closed);
        release_long_indices(u.long_indices);
    }
    if (!output->flush() && piece.outcome.result == UNFLATTEN_OK) piece.outcome = outcome(UNFLATTEN_WRITE_ERROR);
    destroy(allocator, output);
}

UnflattenOutcome unflatten(const InputSource& source, const UnflattenSettings& settings, const OutputSink& sink,
                           const Allocator& allocator) {
    return convert(source, settings, sink, allocator, true);
}

UnflattenOutcome unflatten_by_general_path(const InputSource& source, const UnflattenSettings& settings,
                                           const OutputSink& sink, const Allocator& allocator) {
    return convert(source, settings, sink, allocator, false);
}

} // namespace jflat
