// One document read on several threads, and what follows in order when
// that reading stops early.
#include "parallel/parallel_flatten.h"

#include "output/output.h"
#include "parallel/parallel_jobs.h"
#include "parallel/parallel_run.h"
#include "parallel/rounds.h"

namespace jflat {

namespace {

// The records of a stretch read again in order, but for the first skip
// bytes, which are out already.
struct SkippingSink {
    OutputSink sink;
    std::uint64_t skip;
};

bool write_skipping(void* context, const char* bytes, std::size_t length) noexcept {
    SkippingSink& s = *static_cast<SkippingSink*>(context);
    if (s.skip >= length) {
        s.skip -= length;
        return true;
    }
    bytes += s.skip;
    length -= static_cast<std::size_t>(s.skip);
    s.skip = 0;
    return s.sink.write(s.sink.context, bytes, length);
}

// The blocks of a reading in order from a cut, which gives the cut's
// shorter names back once the reader holds its own copy of them: it asks
// for its first block only after that. The long ones it reads where they
// lie (LONG_START_NAME), so they are held to the end of the reading.
struct CutSource {
    LendingSource blocks;
    Cut* cut;
    const Allocator& allocator;

    static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity,
                               const unsigned char** lent) {
        CutSource& s = *static_cast<CutSource*>(context);
        if (s.cut) release_short_names(*s.cut, s.allocator);
        s.cut = nullptr;
        return s.blocks.read(s.blocks.context, buffer, capacity, lent);
    }
};

// Reads the file on in order from cut from, as flatten() would from there,
// with nothing of the reading on threads held meanwhile: so it needs no
// more memory than reading in order from the start would. Releases from's
// names; position receives where the reading of the file ended.
FlattenOutcome read_on_in_order(const PositionedFile& file, std::uint64_t start, Cut& from,
                                const FlattenSettings& settings, const OutputSink& sink, const Allocator& allocator,
                                std::uint64_t& position) {
    BlockSource blocks = {&file, start, from.offset, false, 0};
    position = from.offset;
    RecordWriter* writer = create<RecordWriter>(allocator, settings, sink);
    if (!writer) {
        release_cut(from, allocator);
        return {FLATTEN_NO_MEMORY};
    }
    CutSource source = {blocks.lending_source(), &from, allocator};
    ReaderState state = from.state();
    ReadWhere where;
    // Its offsets count from the cut; the outcome's from start.
    const std::uint64_t cut_at = from.offset - start;
    int result = flatten_result_of(read_json_between(record_handler(settings), writer, {CutSource::read, &source},
                                                     allocator, writer->byte_map(), from.depth ? &state : nullptr,
                                                     nullptr, &where));
    where.offset += cut_at;
    release_cut(from, allocator);
    // As flatten(): the failure of the last write is the outcome only of a
    // reading that went well.
    if (!writer->output.flush() && result == FLATTEN_OK) result = FLATTEN_WRITE_ERROR;
    destroy(allocator, writer);
    position = blocks.position;
    return outcome_of(result, where);
}

} // namespace

ParallelOutcome flatten_in_parallel(const PositionedFile& file, std::uint64_t start, std::uint64_t size,
                                    const FlattenSettings& settings, const OutputSink& sink,
                                    const ParallelSettings& parallel, const Allocator& allocator) {
    ParallelOutcome outcome = {false, {FLATTEN_OK}, start};
    if (size <= start || parallel.threads == 0 || parallel.chunk_size == 0) return outcome;
    ParallelRun r(file, start, settings, parallel, allocator);
    // Where memory is refused before any byte is read, or no thread starts,
    // all of it is given back, to the allocator rather than the keeper,
    // for the caller's reading in order.
    if (!r.take(size, sink) || !r.flow->run(*r.pool)) {
        if (parallel.before_reading_in_order) parallel.before_reading_in_order();
        return outcome;
    }
    outcome.ran = true;
    const RoundFlow& flow = *r.flow;
    const Piece& p = *flow.stopper;
    if (!flow.read_again) {
        ReadWhere where = p.where;
        where.offset -= start;
        outcome.outcome = outcome_of(flow.write_failed ? FLATTEN_WRITE_ERROR : flatten_result_of(p.read), where);
        outcome.offset = p.position;
        r.leave_at_exit = true;
        return outcome;
    }
    // In order from this piece's start, with everything the threads held
    // given back first: what the piece wrote through already is not
    // written again.
    Cut from = r.hand_over(*p.from);
    SkippingSink skipping = {sink, p.output.released};
    if (parallel.before_reading_in_order) parallel.before_reading_in_order();
    r.release();
    outcome.outcome =
        read_on_in_order(file, start, from, settings, {write_skipping, &skipping}, allocator, outcome.offset);
    return outcome;
}

} // namespace jflat
