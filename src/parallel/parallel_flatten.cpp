// One document read on several threads, and what follows in order when
// that reading stops early.
#include "parallel/parallel_flatten.h"

#include "output/output.h"
#include "parallel/ordered_output.h"
#include "parallel/parallel_jobs.h"
#include "parallel/parallel_run.h"
#include "parallel/rounds.h"

namespace jflat {

namespace {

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
    ParallelRun r(file, start, settings, parallel, allocator);
    if (!r.take(size, sink) || !r.flow->run(*r.pool)) return outcome;
    outcome.ran = true;
    const RoundFlow& flow = *r.flow;
    Piece& p = *flow.stopper;
    OrderedOutput& output = *r.output;
    if (flow.write_failed) {
        outcome.outcome.result = FLATTEN_WRITE_ERROR;
        outcome.offset = p.position;
    } else if (!flow.read_again) {
        outcome.outcome.result = flatten_result_of(p.read);
        outcome.offset = p.position;
    } else {
        // In order from this piece's start: what it wrote through already
        // is not written again.
        SkippingSink skipping = {&output, p.output.released};
        int read = read_stretch(r, *p.from, nullptr, {write_skipping, &skipping}, nullptr, p.chunks, allocator,
                                outcome.offset);
        outcome.outcome.result = output.failed() ? FLATTEN_WRITE_ERROR : flatten_result_of(read);
    }
    return outcome;
}

} // namespace jflat
