// One document read on several threads, and what follows in order when
// that reading stops early.
#include "parallel/parallel_flatten.h"

#include "parallel/ordered_output.h"
#include "parallel/parallel_jobs.h"
#include "parallel/rounds.h"

namespace jflat {

namespace {

int outcome_of(int read) {
    switch (read) {
    case READ_OK: return FLATTEN_OK;
    case READ_NO_MEMORY: return FLATTEN_NO_MEMORY;
    case READ_SOURCE_ERROR: return FLATTEN_READ_ERROR;
    case READ_STOPPED: return FLATTEN_WRITE_ERROR;
    default: return FLATTEN_INVALID;
    }
}

// The records of a stretch read again in order, but for the first skip
// bytes, which are out already.
struct SkippingSink {
    OrderedOutput* output;
    std::uint64_t skip;
};

bool write_skipping(void* context, const char* bytes, std::size_t length) {
    SkippingSink& s = *static_cast<SkippingSink*>(context);
    if (s.skip >= length) {
        s.skip -= length;
        return true;
    }
    bytes += s.skip;
    length -= static_cast<std::size_t>(s.skip);
    s.skip = 0;
    return s.output->pass_on(bytes, length);
}

} // namespace

ParallelOutcome flatten_in_parallel(const PositionedFile& file, std::uint64_t start, std::uint64_t size,
                                    const FlattenSettings& settings, const OutputSink& sink,
                                    const ParallelSettings& parallel, const Allocator& allocator) {
    ParallelOutcome outcome = {false, {FLATTEN_OK}, start};
    if (size <= start || parallel.threads == 0 || parallel.chunk_size == 0) return outcome;
    ParallelResources held(allocator);
    if (!held.take(file, start, sink, parallel)) return outcome;

    ParallelRun r = {file, start, settings, parallel, allocator};
    r.output = held.output;
    r.scanner = chunk_scanner();
    RoundFlow* flow = create<RoundFlow>(allocator, r, held, size);
    if (!flow) return outcome;
    if (!flow->run(*held.pool)) {
        destroy(allocator, flow);
        return outcome;
    }
    outcome.ran = true;
    Piece& p = *flow->stopper;
    OrderedOutput& output = *held.output;
    if (flow->write_failed) {
        outcome.outcome.result = FLATTEN_WRITE_ERROR;
        outcome.offset = p.position;
    } else if (!flow->read_again) {
        outcome.outcome.result = outcome_of(p.read);
        outcome.offset = p.position;
    } else {
        // In order from this piece's start: what it wrote through already
        // is not written again.
        SkippingSink skipping = {&output, p.output.released};
        int read = read_stretch(r, *p.from, nullptr, {write_skipping, &skipping}, nullptr, p.chunks, allocator,
                                outcome.offset);
        outcome.outcome.result = output.failed() ? FLATTEN_WRITE_ERROR : outcome_of(read);
    }
    destroy(allocator, flow);
    return outcome;
}

} // namespace jflat
