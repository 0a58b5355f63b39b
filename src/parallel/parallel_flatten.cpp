// The rounds of a reading on several threads: plan, settle, run, write.
#include "parallel/parallel_flatten.h"

#include <atomic>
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
    bool done;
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
    // Two sets of cuts: one for the round's pieces, one for the next.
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
            for (std::size_t i = 0; i < 2 * (per_round + 1); ++i) release_cut(cuts[i], allocator);
        release_array(allocator, cuts, 2 * (per_round + 1));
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
        cuts = allocate_array<Cut>(allocator, 2 * (per_round + 1));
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

namespace {

// One round at a time: the round's pieces run, and its pieces' outputs
// are written in order, while the next round's chunks are scanned and then
// settled. Every thread takes whatever job there is, settles a round when
// it finishes its last scan, writes the pieces that are next when it
// finishes the one that is first, and starts the next round when it
// finishes the last of the current one: so nothing waits for one thread
// in particular to be given a CPU. A piece that is not as settled ends the
// reading on the threads: what follows is read in order, by the caller.
class Flow {
public:
    Flow(Run& run, Resources& held, std::uint64_t size) : r_(run), held_(held), size_(size) {}

    // Lays out and scans the first round; returns once the whole reading
    // on the threads is over.
    void run(WorkerPool& pool);

    // How it ended: the piece that ended it, and whether it is to be read
    // again in order from its start.
    Piece* stopper = nullptr;
    bool read_again = false;
    bool write_failed = false;

private:
    static void work(void* flow, std::size_t, unsigned) { static_cast<Flow*>(flow)->work(); }
    void work();
    std::size_t lay_out(std::uint64_t first, ChunkPlan* set);
    std::size_t settle(ChunkPlan* chunks, std::size_t count, Cut* cuts, bool& doubt);
    void next_round();
    void write_pieces(Locked& lock);
    void wait_for_change(Locked& lock);
    void changed();

    Run& r_;
    Resources& held_;
    std::uint64_t size_;
    std::uint64_t total_ = 0; // chunks
    StringState carried_ = OUTSIDE_STRING;

    Mutex mutex_;
    Condition changes_;
    std::atomic<std::uint64_t> generation_{0}; // counts the changes, for the threads that spin
    std::size_t sleeping_ = 0;
    bool over_ = false;

    // The round whose pieces run: from chunk first_, count_ of them.
    std::uint64_t round_ = 0;
    std::uint64_t first_ = 0;
    std::size_t count_ = 0;
    Cut* cuts_ = nullptr;
    std::size_t cut_count_ = 0;
    bool doubt_ = false;
    std::size_t piece_count_ = 0;
    std::size_t head_ = 0; // the first piece not written
    bool writing_ = false;
    // The jobs of the round: the next round's scans, then the pieces.
    std::size_t jobs_ = 0;
    std::size_t taken_ = 0;
    std::size_t finished_ = 0;
    // The next round: its chunks, their scans, and once settled its cuts.
    std::size_t next_count_ = 0;
    std::size_t scans_left_ = 0;
    bool next_settled_ = false;
    std::size_t next_cut_count_ = 0;
    bool next_doubt_ = false;
};

std::size_t Flow::lay_out(std::uint64_t first, ChunkPlan* set) {
    const std::size_t chunk_size = r_.parallel.chunk_size;
    std::size_t count = total_ - first < held_.per_round ? static_cast<std::size_t>(total_ - first) : held_.per_round;
    for (std::size_t i = 0; i < count; ++i) {
        ChunkPlan& c = set[i];
        c.offset = r_.start + (first + i) * chunk_size;
        c.length = static_cast<std::size_t>(size_ - c.offset < chunk_size ? size_ - c.offset : chunk_size);
        c.document_start = first + i == 0;
    }
    return count;
}

// Settles the count chunks of a round, in order, into cuts from cuts[1]
// (cuts[0] is where the round's first piece starts); returns how many cuts
// there are then. doubt tells whether a chunk could not be settled: the
// pieces stop at the cut before it.
std::size_t Flow::settle(ChunkPlan* chunks, std::size_t count, Cut* cuts, bool& doubt) {
    SettledStack& stack = *held_.stack;
    std::size_t cut_count = 1;
    doubt = false;
    for (std::size_t i = 0; i < count && !doubt; ++i) {
        ChunkPlan& c = chunks[i];
        if (!c.readable) {
            doubt = true;
            break;
        }
        const ChunkReading& reading = reading_from(c, carried_);
        carried_ = reading.end;
        if (!stack.apply(reading.before_cut)) {
            doubt = true;
        } else if (reading.has_cut) {
            if (stack.cut_here(reading.cut_offset, cuts[cut_count])) ++cut_count;
            else doubt = true;
            if (!doubt && !stack.apply(reading.after_cut)) doubt = true;
        }
    }
    return cut_count;
}

Cut* cut_set(Resources& held, std::uint64_t round) { return held.cuts + (round % 2) * (held.per_round + 1); }
ChunkPlan* chunk_set(Resources& held, std::uint64_t round) { return held.chunks + (round % 2) * held.per_round; }

// With the lock held, once every job of the round is finished, its pieces
// written and the next round settled: the next round's pieces, and the
// scans of the one after.
void Flow::next_round() {
    Cut* next_cuts = cut_set(held_, round_ + 1);
    // Its first piece starts at this round's last cut.
    swap_cuts(next_cuts[0], cuts_[cut_count_ - 1]);
    ++round_;
    first_ += count_;
    count_ = next_count_;
    cuts_ = next_cuts;
    cut_count_ = next_cut_count_;
    doubt_ = next_doubt_;
    r_.held = {r_.start, r_.parallel.chunk_size, first_, count_, chunk_set(held_, round_)};
    // The pieces between the cuts; after the last round, or at a doubt,
    // the last cut's reader goes on to the end of the file.
    bool last = doubt_ || first_ + count_ >= total_;
    piece_count_ = cut_count_ - 1 + (last ? 1 : 0);
    OrderedOutput& output = *r_.output;
    output.begin_round();
    for (std::size_t j = 0; j < piece_count_; ++j) {
        Piece& p = r_.pieces[j];
        p.from = &cuts_[j];
        p.to = j + 1 < cut_count_ ? &cuts_[j + 1] : nullptr;
        output.join(p.output, j);
        p.done = false;
    }
    output.make_head(0);
    head_ = 0;
    r_.scanned = chunk_set(held_, round_ + 1);
    next_count_ = last ? 0 : lay_out(first_ + count_, r_.scanned);
    scans_left_ = next_count_;
    next_settled_ = next_count_ == 0;
    next_cut_count_ = 1;
    next_doubt_ = false;
    jobs_ = next_count_ + piece_count_;
    taken_ = 0;
    finished_ = 0;
    changed();
}

// With the lock held, by the thread that finished the first piece not
// written: it and those after it that are done. The lock is let go while
// they are written.
void Flow::write_pieces(Locked& lock) {
    if (writing_) return;
    writing_ = true;
    OrderedOutput& output = *r_.output;
    while (!over_ && head_ < piece_count_ && r_.pieces[head_].done) {
        Piece& p = r_.pieces[head_];
        lock.unlock();
        bool clean = p.to && p.read == READ_AT_END;
        if (clean || !p.to) output.write_out(p.output);
        bool stop = output.failed() || !clean;
        lock.lock();
        if (stop) {
            // Done: the last piece was written, writing failed, or the rest
            // is read again in order from this piece.
            stopper = &p;
            write_failed = output.failed();
            read_again = !write_failed && p.to;
            over_ = true;
            output.abandon_rest();
            changed();
            break;
        }
        ++head_;
        output.make_head(head_);
    }
    writing_ = false;
}

void Flow::changed() {
    generation_.fetch_add(1, std::memory_order_release);
    if (sleeping_) changes_.notify_all();
}

// A thread with nothing to do spins for a while before it sleeps: a round
// ends every few milliseconds, and a thread that sleeps may not be given
// its CPU back at once when the next one starts.
void Flow::wait_for_change(Locked& lock) {
    std::uint64_t seen = generation_.load(std::memory_order_acquire);
    lock.unlock();
    for (unsigned spin = 0; spin < SPINS_BEFORE_SLEEP; ++spin) {
        if (generation_.load(std::memory_order_acquire) != seen) break;
        pause_briefly();
    }
    lock.lock();
    if (generation_.load(std::memory_order_acquire) != seen) return;
    ++sleeping_;
    while (generation_.load(std::memory_order_acquire) == seen) changes_.wait(lock);
    --sleeping_;
}

void Flow::work() {
    Locked lock(mutex_);
    for (;;) {
        if (over_) return;
        if (taken_ == jobs_) {
            wait_for_change(lock);
            continue;
        }
        std::size_t job = taken_++;
        bool scan = job < next_count_;
        lock.unlock();
        if (scan) plan_chunk(r_.scanned[job], r_.file);
        else run_piece(r_, r_.pieces[job - next_count_]);
        lock.lock();
        if (scan) {
            if (--scans_left_ == 0) {
                // Settled while the pieces run; the cuts go to the other set.
                lock.unlock();
                bool doubt;
                std::size_t cuts = settle(r_.scanned, next_count_, cut_set(held_, round_ + 1), doubt);
                lock.lock();
                next_cut_count_ = cuts;
                next_doubt_ = doubt;
                next_settled_ = true;
            }
        } else {
            r_.pieces[job - next_count_].done = true;
            write_pieces(lock);
        }
        ++finished_;
        if (!over_ && finished_ == jobs_ && next_settled_ && head_ == piece_count_ && !writing_) next_round();
    }
}

void Flow::run(WorkerPool& pool) {
    const std::size_t chunk_size = r_.parallel.chunk_size;
    total_ = (size_ - r_.start + chunk_size - 1) / chunk_size;
    // Round 0 has no pieces: its jobs are the scans of round 1, the
    // document's first chunks, whose first piece starts at its start.
    round_ = 0;
    cuts_ = cut_set(held_, 0);
    cuts_[0].offset = r_.start;
    cuts_[0].depth = 0;
    cut_count_ = 1;
    r_.scanned = chunk_set(held_, 1);
    next_count_ = lay_out(0, r_.scanned);
    scans_left_ = next_count_;
    jobs_ = next_count_;
    first_ = 0;
    count_ = 0;
    pool.start(work, this, pool.size());
    pool.wait();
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
    Flow* flow = create<Flow>(allocator, r, held, size);
    if (!flow) {
        outcome.ran = false;
        return outcome;
    }
    flow->run(*held.pool);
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
        int read = read_stretch(r, *p.from, nullptr, {write_skipping, &skipping}, nullptr, outcome.offset);
        outcome.outcome.result = output.failed() ? FLATTEN_WRITE_ERROR : outcome_of(read);
    }
    destroy(allocator, flow);
    return outcome;
}

} // namespace jflat
