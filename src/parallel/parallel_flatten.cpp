// The rounds of a reading on several threads: plan, settle, run, write.
#include "parallel/parallel_flatten.h"

#include <cstring>
#include <initializer_list>

#include "output/output.h"
#include "parallel/chunk_scan.h"
#include "parallel/ordered_output.h"
#include "parallel/settled_stack.h"
#include "parallel/worker_pool.h"

namespace jflat {

namespace {

struct ChunkPlan {
    // Its bytes, kept from its scan until the round is settled, after the
    // byte before it (bytes[-1]) unless it starts the document.
    unsigned char* bytes;
    std::uint64_t offset;
    std::size_t length;
    bool document_start; // no cut in it: its start is the first
    bool readable;
    // As it reads from each start state: outside a string, inside one, and
    // just after a backslash, which is worked out only when needed.
    ChunkReading readings[STRING_STATES];
    bool after_backslash_read;
};

// One reader's stretch: from a cut to the next, or to the end of the file.
struct Piece {
    const Cut* from;
    const Cut* to;
    PieceOutput output;
    int read;
    std::uint64_t position;
};

// The chunks of a round, which its pieces read from rather than read the
// file again.
struct RoundChunks {
    std::uint64_t start; // of the document
    std::size_t chunk_size;
    std::uint64_t first; // the number of the first in the document
    std::size_t count;
    const ChunkPlan* chunks;
};

const unsigned char* find_held(const void* context, std::uint64_t offset, std::size_t count) {
    const RoundChunks& h = *static_cast<const RoundChunks*>(context);
    std::uint64_t number = (offset - h.start) / h.chunk_size;
    if (number < h.first || number - h.first >= h.count) return nullptr;
    const ChunkPlan& c = h.chunks[number - h.first];
    if (!c.readable || offset - c.offset + count > c.length) return nullptr;
    return c.bytes + (offset - c.offset);
}

struct Run {
    const PositionedFile& file;
    std::uint64_t start;
    const FlattenSettings& settings;
    const ParallelSettings& parallel;
    const Allocator& allocator;
    OrderedOutput* output = nullptr;
    ChunkPlan* scanned = nullptr; // the chunks being scanned, for the next round
    RoundChunks held = {};        // those the pieces read
    Piece* pieces = nullptr;
};

// The reading of a chunk that starts just after a backslash.
void read_after_backslash(ChunkPlan& c) {
    ChunkReading& r = c.readings[AFTER_BACKSLASH];
    r.after_cut = StackChange();
    std::size_t scanned = scan_structure(c.bytes, c.length, c.offset, AFTER_BACKSLASH, !c.document_start, r.before_cut);
    r.has_cut = r.before_cut.stopped_at_comma;
    r.cut_offset = c.offset + scanned;
    if (r.has_cut) scan_structure(c.bytes + scanned, c.length - scanned, r.cut_offset, OUTSIDE_STRING, false, r.after_cut);
    StringState after[STRING_STATES];
    string_states_after(c.bytes, c.length, after);
    r.end = after[AFTER_BACKSLASH];
    c.after_backslash_read = true;
}

void plan_chunk(ChunkPlan& c, const PositionedFile& file) {
    std::size_t before = c.document_start ? 0 : 1;
    std::ptrdiff_t wanted = static_cast<std::ptrdiff_t>(c.length + before);
    c.readable = file.read_at(file.context, c.offset - before, c.bytes - before, c.length + before) == wanted;
    c.after_backslash_read = false;
    if (!c.readable) return;
    read_chunk_both_ways(c.bytes, c.length, c.offset, c.document_start, c.readings[OUTSIDE_STRING],
                         c.readings[INSIDE_STRING]);
    // Only a chunk after a backslash can start just after one. Read so here,
    // on the threads, rather than when it is settled, in order: in a
    // document of escaped strings it is not rare.
    if (before && c.bytes[-1] == '\\') read_after_backslash(c);
}

// The byte before may have changed since (a file written meanwhile): then
// the chunk is read from that state here.
const ChunkReading& reading_from(ChunkPlan& c, StringState start) {
    if (start == AFTER_BACKSLASH && !c.after_backslash_read) read_after_backslash(c);
    return c.readings[start];
}

// Runs the reader from cut from to cut to (nullptr: to the end of the
// file) with its records to sink, or into the blocks of piece where given.
// Returns the reader's result (READ_STOPPED too when the last of its
// output could not be written); position receives where its reading of
// the file ended.
int read_stretch(const Run& r, const Cut& from, const Cut* to, const OutputSink& sink, PieceOutput* piece,
                 std::uint64_t& position) {
    BlockSource source = {&r.file, r.start, from.offset, to != nullptr, to ? to->offset : 0};
    source.held = {find_held, &r.held};
    position = from.offset;
    RecordWriter* writer = create<RecordWriter>(r.allocator, r.settings, sink);
    if (!writer) return READ_NO_MEMORY;
    if (piece) {
        char* first = r.output->first_block(*piece);
        if (!first) {
            destroy(r.allocator, writer);
            return READ_NO_MEMORY;
        }
        writer->output.exchange_blocks(r.output->exchange(*piece), first);
    }
    ReaderState start = from.state();
    ReaderState end = to ? to->state() : ReaderState{0, nullptr};
    int read = read_json_between(write_record, writer, source.lending_source(), r.allocator, writer->byte_map(),
                                 from.depth ? &start : nullptr, to ? &end : nullptr);
    bool flushed = piece ? !writer->output.failed() && r.output->end_piece(*piece, writer->output.mark())
                         : writer->output.flush();
    destroy(r.allocator, writer);
    position = source.position;
    if (!flushed && (read == READ_OK || read == READ_AT_END)) read = READ_STOPPED;
    return read;
}

void run_piece(Run& r, Piece& p) {
    p.read = read_stretch(r, *p.from, p.to, OutputSink{nullptr, nullptr}, &p.output, p.position);
    r.output->finish(p.output);
}

// The jobs of a round: its pieces first, then the scans of the next
// round's chunks, which so go on while the pieces' outputs are written.
struct RoundJobs {
    Run* run;
    std::size_t pieces;
};

void round_job(void* jobs, std::size_t number, unsigned) {
    RoundJobs& j = *static_cast<RoundJobs*>(jobs);
    if (number < j.pieces) run_piece(*j.run, j.run->pieces[number]);
    else plan_chunk(j.run->scanned[number - j.pieces], j.run->file);
}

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

template <typename T> T* allocate_array(const Allocator& allocator, std::size_t count) {
    void* block = allocator.reallocate(allocator.context, nullptr, count * sizeof(T));
    if (!block) return nullptr;
    T* items = static_cast<T*>(block);
    for (std::size_t i = 0; i < count; ++i) new (items + i) T();
    return items;
}

template <typename T> void release_array(const Allocator& allocator, T* items, std::size_t count) {
    if (!items) return;
    for (std::size_t i = 0; i < count; ++i) items[i].~T();
    allocator.release(allocator.context, items);
}

// Everything a reading on several threads holds, taken before any byte is
// read: when any of it is refused the document is read in order instead.
struct Resources {
    const Allocator& allocator;
    WorkerPool* pool = nullptr;
    OrderedOutput* output = nullptr;
    SettledStack* stack = nullptr;
    std::size_t per_round = 0;
    // Two rounds of chunks: one read by its pieces while the next is scanned.
    ChunkPlan* chunks = nullptr;
    Cut* cuts = nullptr;
    Piece* pieces = nullptr;

    explicit Resources(const Allocator& a) : allocator(a) {}
    ~Resources() {
        if (pool) destroy(allocator, pool); // joins the threads first
        if (chunks)
            for (std::size_t i = 0; i < 2 * per_round; ++i)
                if (chunks[i].bytes) allocator.release(allocator.context, chunks[i].bytes - 1);
        if (pieces && output)
            for (std::size_t i = 0; i <= per_round; ++i) output->release(pieces[i].output);
        release_array(allocator, pieces, per_round + 1);
        if (cuts)
            for (std::size_t i = 0; i <= per_round; ++i) release_cut(cuts[i], allocator);
        release_array(allocator, cuts, per_round + 1);
        release_array(allocator, chunks, 2 * per_round);
        if (stack) destroy(allocator, stack);
        if (output) destroy(allocator, output);
    }

    bool take(const PositionedFile& file, std::uint64_t start, const OutputSink& sink,
              const ParallelSettings& parallel) {
        pool = create<WorkerPool>(allocator, parallel.threads);
        if (!pool || pool->size() == 0) return false;
        per_round = pool->size() * (parallel.chunks_per_thread ? parallel.chunks_per_thread : 1);
        output = create<OrderedOutput>(allocator, sink, parallel.output_share, allocator);
        stack = create<SettledStack>(allocator, file, start, allocator);
        chunks = allocate_array<ChunkPlan>(allocator, 2 * per_round);
        cuts = allocate_array<Cut>(allocator, per_round + 1);
        pieces = allocate_array<Piece>(allocator, per_round + 1);
        if (!output || !stack || !chunks || !cuts || !pieces) return false;
        // The byte before, the chunk, and the slack a lent block has.
        for (std::size_t i = 0; i < 2 * per_round; ++i) {
            void* block = allocator.reallocate(allocator.context, nullptr, 1 + parallel.chunk_size + LENT_SLACK);
            if (!block) return false;
            chunks[i].bytes = static_cast<unsigned char*>(block) + 1;
            std::memset(chunks[i].bytes + parallel.chunk_size, 0, LENT_SLACK);
        }
        return true;
    }
};

void swap_cuts(Cut& a, Cut& b) {
    Cut kept = a;
    a = b;
    b = kept;
    // The levels' names point into their own cut's block.
    for (Cut* c : {&a, &b}) {
        char* at = c->names;
        for (std::size_t i = 0; i < c->depth; ++i) {
            c->levels[i].name = at;
            at += c->levels[i].name_length;
        }
    }
}

} // namespace

ParallelOutcome flatten_in_parallel(const PositionedFile& file, std::uint64_t start, std::uint64_t size,
                                    const FlattenSettings& settings, const OutputSink& sink,
                                    const ParallelSettings& parallel, const Allocator& allocator) {
    ParallelOutcome outcome = {false, {FLATTEN_OK}, start};
    if (size <= start || parallel.threads == 0 || parallel.chunk_size == 0) return outcome;
    Resources held(allocator);
    if (!held.take(file, start, sink, parallel)) return outcome;
    outcome.ran = true;

    Run r = {file, start, settings, parallel, allocator};
    r.output = held.output;
    r.pieces = held.pieces;
    ChunkPlan* sets[2] = {held.chunks, held.chunks + held.per_round};
    WorkerPool& pool = *held.pool;
    OrderedOutput& output = *held.output;
    SettledStack& stack = *held.stack;
    Cut* cuts = held.cuts;

    const std::size_t chunk_size = parallel.chunk_size;
    const std::uint64_t total = (size - start + chunk_size - 1) / chunk_size;
    // Lays out the chunks of the round from chunk first in set, to be
    // scanned; returns how many.
    auto lay_out = [&](std::uint64_t first, ChunkPlan* set) {
        r.scanned = set;
        std::size_t count = total - first < held.per_round ? static_cast<std::size_t>(total - first) : held.per_round;
        for (std::size_t i = 0; i < count; ++i) {
            ChunkPlan& c = set[i];
            c.offset = start + (first + i) * chunk_size;
            c.length = static_cast<std::size_t>(size - c.offset < chunk_size ? size - c.offset : chunk_size);
            c.document_start = first + i == 0;
        }
        return count;
    };
    StringState carried = OUTSIDE_STRING;
    cuts[0].offset = start;
    cuts[0].depth = 0;
    std::size_t cut_count = 1; // cuts[0]: where the next piece starts
    std::size_t count = lay_out(0, sets[0]);
    RoundJobs jobs = {&r, 0};
    pool.start(round_job, &jobs, count);
    pool.wait();
    for (std::uint64_t first = 0, round = 0; first < total; first += held.per_round, ++round) {
        ChunkPlan* chunks = sets[round % 2];
        r.held = {start, chunk_size, first, count, chunks};
        // Settle the round's chunks, in order.
        bool doubt = false;
        for (std::size_t i = 0; i < count && !doubt; ++i) {
            ChunkPlan& c = chunks[i];
            if (!c.readable) {
                doubt = true;
                break;
            }
            const ChunkReading& reading = reading_from(c, carried);
            carried = reading.end;
            if (!stack.apply(reading.before_cut)) {
                doubt = true;
            } else if (reading.has_cut) {
                if (stack.cut_here(reading.cut_offset, cuts[cut_count])) ++cut_count;
                else doubt = true;
                if (!doubt && !stack.apply(reading.after_cut)) doubt = true;
            }
        }

        // The pieces between the cuts; after the last round, or at a doubt,
        // the last cut's reader goes on in order to the end of the file.
        // The next round's chunks are scanned meanwhile, into the other set.
        bool last = doubt || first + count >= total;
        std::size_t piece_count = cut_count - 1 + (last ? 1 : 0);
        output.begin_round();
        for (std::size_t j = 0; j < piece_count; ++j) {
            Piece& p = r.pieces[j];
            p.from = &cuts[j];
            p.to = j + 1 < cut_count ? &cuts[j + 1] : nullptr;
            output.join(p.output, j);
        }
        std::size_t next_count = last ? 0 : lay_out(first + held.per_round, sets[(round + 1) % 2]);
        jobs.pieces = piece_count;
        pool.start(round_job, &jobs, piece_count + next_count);
        for (std::size_t j = 0; j < piece_count; ++j) {
            Piece& p = r.pieces[j];
            output.await_head(p.output);
            bool clean = p.to && p.read == READ_AT_END;
            if (clean || !p.to) output.write_out(p.output);
            if (output.failed()) {
                output.abandon_rest();
                pool.wait();
                outcome.outcome.result = FLATTEN_WRITE_ERROR;
                outcome.offset = p.position;
                return outcome;
            }
            if (!p.to) {
                pool.wait();
                outcome.outcome.result = outcome_of(p.read);
                outcome.offset = p.position;
                return outcome;
            }
            if (!clean) {
                // In order from this piece's start: what it wrote through
                // already is not written again.
                output.abandon_rest();
                pool.wait();
                SkippingSink skipping = {&output, p.output.released};
                int read = read_stretch(r, *p.from, nullptr, {write_skipping, &skipping}, nullptr, outcome.offset);
                outcome.outcome.result = output.failed() ? FLATTEN_WRITE_ERROR : outcome_of(read);
                return outcome;
            }
        }
        pool.wait();
        swap_cuts(cuts[0], cuts[cut_count - 1]);
        cut_count = 1;
        count = next_count;
    }
    // Not reached: the last round ends in a piece that reads to the end.
    return outcome;
}

} // namespace jflat
