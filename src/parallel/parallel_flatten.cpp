// The rounds of a reading on several threads: plan, settle, run, write.
#include "parallel/parallel_flatten.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "output/output.h"
#include "parallel/chunk_scan.h"
#include "parallel/kept_blocks.h"
#include "parallel/ordered_output.h"
#include "parallel/settled_stack.h"
#include "parallel/worker_pool.h"

namespace jflat {

namespace {

// The rounds held at once. Three of a chunk per thread measured 2 to 5%
// faster on 8 CPUs than two of two, with a quarter less memory: a piece
// that takes long holds up the others less, with fewer shares to go
// through the caches.
constexpr std::size_t ROUND_SETS = 3;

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

// One reader's stretch: from a cut to the next, or to the end of the file.
struct Piece {
    const Cut* from;
    const Cut* to;
    PieceOutput output;
    int read;
    std::uint64_t position;
    bool done;
    const RoundChunks* chunks; // of its round, which it reads from
};

struct Run {
    const PositionedFile& file;
    std::uint64_t start;
    const FlattenSettings& settings;
    const ParallelSettings& parallel;
    const Allocator& allocator;
    OrderedOutput* output = nullptr;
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
// file) with its records to sink, or into the blocks of piece where given,
// taking what it can of its bytes from chunks.
// Returns the reader's result (READ_STOPPED too when the last of its
// output could not be written); position receives where its reading of
// the file ended.
int read_stretch(const Run& r, const Cut& from, const Cut* to, const OutputSink& sink, PieceOutput* piece,
                 const RoundChunks* chunks, const Allocator& allocator, std::uint64_t& position) {
    BlockSource source = {&r.file, r.start, from.offset, to != nullptr, to ? to->offset : 0};
    source.held = {find_held, chunks};
    position = from.offset;
    RecordWriter* writer = create<RecordWriter>(allocator, r.settings, sink);
    if (!writer) return READ_NO_MEMORY;
    if (piece) {
        writer->output.exchange_blocks(r.output->exchange(*piece), r.output->first_block(*piece));
    }
    ReaderState start = from.state();
    ReaderState end = to ? to->state() : ReaderState{0, nullptr};
    int read = read_json_between(record_handler(r.settings), writer, source.lending_source(), allocator,
                                 writer->byte_map(), from.depth ? &start : nullptr, to ? &end : nullptr);
    bool flushed = piece ? !writer->output.failed() && r.output->end_piece(*piece, writer->output.mark())
                         : writer->output.flush();
    destroy(allocator, writer);
    position = source.position;
    if (!flushed && (read == READ_OK || read == READ_AT_END)) read = READ_STOPPED;
    return read;
}

void run_piece(Run& r, Piece& p, const Allocator& allocator) {
    p.read = read_stretch(r, *p.from, p.to, OutputSink{nullptr, nullptr}, &p.output, p.chunks, allocator, p.position);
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
    // The chunks of each set: read by the pieces of their round while the
    // next rounds are scanned; their bytes in one block, for the reason the
    // output's shares are (OrderedOutput::hold_shares).
    ChunkPlan* chunks = nullptr;
    unsigned char* chunk_bytes = nullptr;
    // The cuts of each set, for its round's pieces.
    Cut* cuts = nullptr;
    Piece* pieces = nullptr;

    explicit Resources(const Allocator& a) : allocator(a) {}
    ~Resources() {
        if (pool) destroy(allocator, pool); // joins the threads first
        if (chunk_bytes) allocator.release(allocator.context, chunk_bytes);
        release_array(allocator, pieces, ROUND_SETS * (per_round + 1));
        if (cuts)
            for (std::size_t i = 0; i < ROUND_SETS * (per_round + 1); ++i) release_cut(cuts[i], allocator);
        release_array(allocator, cuts, ROUND_SETS * (per_round + 1));
        release_array(allocator, chunks, ROUND_SETS * per_round);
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
        chunks = allocate_array<ChunkPlan>(allocator, ROUND_SETS * per_round);
        cuts = allocate_array<Cut>(allocator, ROUND_SETS * (per_round + 1));
        pieces = allocate_array<Piece>(allocator, ROUND_SETS * (per_round + 1));
        if (!output || !stack || !chunks || !cuts || !pieces) return false;
        // The shares too: taken on the threads, they would map memory while
        // the others' page faults wait.
        if (!output->hold_shares(ROUND_SETS * (per_round + 1))) return false;
        for (std::size_t i = 0; i < ROUND_SETS * (per_round + 1); ++i) output->give_share(pieces[i].output, i);
        // Each chunk: the byte before it, its bytes, the slack a lent block has.
        const std::size_t each = 1 + parallel.chunk_size + LENT_SLACK;
        if (parallel.chunk_size > SIZE_MAX / 4 || ROUND_SETS * per_round > SIZE_MAX / each) return false;
        chunk_bytes = static_cast<unsigned char*>(allocator.reallocate(allocator.context, nullptr, ROUND_SETS * per_round * each));
        if (!chunk_bytes) return false;
        for (std::size_t i = 0; i < ROUND_SETS * per_round; ++i) {
            chunks[i].bytes = chunk_bytes + i * each + 1;
            std::memset(chunks[i].bytes + parallel.chunk_size, 0, LENT_SLACK);
        }
        return true;
    }
};

// The rounds overlap: the pieces of all the rounds held may run at once,
// and a round's chunks are scanned as soon as the round that had its set
// is written out, so that a thread that is slow with one piece (or not
// given its CPU for a while) holds up none of the others. The threads
// share every job: whichever finishes the last scan of a round settles it;
// whichever finishes the first piece not yet written writes it and those
// done after it. A piece that is not as settled ends the reading on the
// threads: what follows is read in order, by the caller.
class Flow {
public:
    Flow(Run& run, Resources& held, std::uint64_t size);

    // Returns once the reading on the threads is over.
    void run(WorkerPool& pool);

    // How it ended: the piece that ended it, and whether it is to be read
    // again in order from its start.
    Piece* stopper = nullptr;
    bool read_again = false;
    bool write_failed = false;

private:
    // One round: its chunks, then (settled) its cuts and pieces, in the
    // set of its parity.
    struct Round {
        std::uint64_t number;
        std::uint64_t first; // its first chunk
        std::size_t count;
        ChunkPlan* chunks;
        Cut* cuts; // cuts[0]: where its first piece starts, copied from the round before
        Piece* pieces;
        std::size_t scans_taken, scans_left;
        std::size_t piece_count, pieces_taken, written;
        const Cut* carried; // where its first piece starts
        RoundChunks lent;   // its chunks, as its pieces read them
    };

    static void work(void* flow, std::size_t, unsigned) { static_cast<Flow*>(flow)->work(); }
    void work();
    bool take_job(Round*& round, bool& scan, std::size_t& index);
    void lay_out(std::uint64_t number);
    void settle_ready(Locked& lock);
    bool settle(Round& round);
    void write_pieces(Locked& lock);
    void stop(Piece& piece);
    void wait_for_change(Locked& lock);
    void changed();
    Round& round(std::uint64_t number) { return rounds_[number % ROUND_SETS]; }

    Run& r_;
    Resources& held_;
    std::uint64_t size_;
    std::uint64_t total_;  // chunks
    std::uint64_t rounds_total_;
    // Where the rounds settled so far leave the reader: the string state,
    // and the last cut (in its round's set, which the round ROUND_SETS
    // after it overwrites).
    StringState carried_state_ = OUTSIDE_STRING;
    const Cut* last_cut_ = nullptr;

    Mutex mutex_;
    Condition changes_;
    std::atomic<std::uint64_t> generation_{0}; // counts the changes, for the threads that spin
    std::size_t sleeping_ = 0;
    bool over_ = false;

    Round rounds_[ROUND_SETS];
    std::uint64_t laid_out_ = 0; // rounds laid out so far
    std::uint64_t settled_ = 0;  // rounds settled so far, in order
    bool settling_ = false;
    bool ended_ = false; // a round that reads to the end is settled: none follows
    std::uint64_t writing_round_ = 0;
    bool writing_ = false;
    std::uint64_t pieces_numbered_ = 0; // over all rounds, for the order of their outputs
};

Cut* cut_set(Resources& held, std::uint64_t round) { return held.cuts + (round % ROUND_SETS) * (held.per_round + 1); }
ChunkPlan* chunk_set(Resources& held, std::uint64_t round) { return held.chunks + (round % ROUND_SETS) * held.per_round; }
Piece* piece_set(Resources& held, std::uint64_t round) { return held.pieces + (round % ROUND_SETS) * (held.per_round + 1); }

// A copy of from in to, with the names in to's own block.
bool copy_cut(const Cut& from, Cut& to, const Allocator& allocator) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < from.depth; ++i) total += from.levels[i].name_length;
    if (ensure_capacity(to.names, to.names_capacity, 0, total + 1, allocator) != 0) return false;
    char* at = to.names;
    for (std::size_t i = 0; i < from.depth; ++i) {
        std::memcpy(at, from.levels[i].name, from.levels[i].name_length);
        to.levels[i] = from.levels[i];
        to.levels[i].name = at;
        at += from.levels[i].name_length;
    }
    to.offset = from.offset;
    to.depth = from.depth;
    return true;
}

Flow::Flow(Run& run, Resources& held, std::uint64_t size) : r_(run), held_(held), size_(size) {
    const std::size_t chunk_size = r_.parallel.chunk_size;
    total_ = (size_ - r_.start + chunk_size - 1) / chunk_size;
    rounds_total_ = (total_ + held_.per_round - 1) / held_.per_round;
}

// With the lock held: round number's chunks, to be scanned into its set,
// once the round that had the set is written out.
void Flow::lay_out(std::uint64_t number) {
    const std::size_t chunk_size = r_.parallel.chunk_size;
    Round& o = round(number);
    o.number = number;
    o.first = number * held_.per_round;
    o.count = total_ - o.first < held_.per_round ? static_cast<std::size_t>(total_ - o.first) : held_.per_round;
    o.chunks = chunk_set(held_, number);
    o.cuts = cut_set(held_, number);
    o.pieces = piece_set(held_, number);
    for (std::size_t i = 0; i < o.count; ++i) {
        ChunkPlan& c = o.chunks[i];
        c.offset = r_.start + (o.first + i) * chunk_size;
        c.length = static_cast<std::size_t>(size_ - c.offset < chunk_size ? size_ - c.offset : chunk_size);
        c.document_start = o.first + i == 0;
    }
    o.lent = {r_.start, chunk_size, o.first, o.count, o.chunks};
    o.scans_taken = 0;
    o.scans_left = o.count;
    o.piece_count = o.pieces_taken = o.written = 0;
    ++laid_out_;
    changed();
}

// Settles the chunks of round in order, into its cuts from cuts[1], and
// lays out its pieces between them; after the last round, or at a doubt
// (a chunk that could not be settled), the last cut's reader goes on to
// the end of the file. Returns whether it is such a last round.
bool Flow::settle(Round& o) {
    SettledStack& stack = *held_.stack;
    bool doubt = false;
    // Its first piece starts where the round before ended: a copy of that
    // cut, which a round ROUND_SETS later will overwrite. Without memory for
    // it, this round is the last, which keeps it.
    if (o.number == 0) {
        o.cuts[0].offset = r_.start;
        o.cuts[0].depth = 0;
        o.carried = &o.cuts[0];
    } else if (copy_cut(*last_cut_, o.cuts[0], r_.allocator)) {
        o.carried = &o.cuts[0];
    } else {
        o.carried = last_cut_;
        doubt = true;
    }
    std::size_t cut_count = 1;
    for (std::size_t i = 0; i < o.count && !doubt; ++i) {
        ChunkPlan& c = o.chunks[i];
        if (!c.readable) {
            doubt = true;
            break;
        }
        const ChunkReading& reading = reading_from(c, carried_state_);
        carried_state_ = reading.end;
        if (!stack.apply(reading.before_cut)) {
            doubt = true;
        } else if (reading.has_cut) {
            if (stack.cut_here(reading.cut_offset, o.cuts[cut_count])) ++cut_count;
            else doubt = true;
            if (!doubt && !stack.apply(reading.after_cut)) doubt = true;
        }
    }
    bool last = doubt || o.first + o.count >= total_;
    last_cut_ = cut_count > 1 ? &o.cuts[cut_count - 1] : o.carried;
    o.piece_count = cut_count - 1 + (last ? 1 : 0);
    for (std::size_t j = 0; j < o.piece_count; ++j) {
        Piece& p = o.pieces[j];
        p.from = j == 0 ? o.carried : &o.cuts[j];
        p.to = j + 1 < cut_count ? &o.cuts[j + 1] : nullptr;
        p.done = false;
        p.chunks = &o.lent;
    }
    return last;
}

// With the lock held: settles the rounds whose chunks are all scanned, in
// order, one thread at a time; the lock is let go meanwhile.
void Flow::settle_ready(Locked& lock) {
    while (!settling_ && !over_ && !ended_ && settled_ < laid_out_ && round(settled_).scans_left == 0) {
        Round& o = round(settled_);
        settling_ = true;
        lock.unlock();
        bool last = settle(o);
        lock.lock();
        settling_ = false;
        for (std::size_t j = 0; j < o.piece_count; ++j) r_.output->join(o.pieces[j].output, pieces_numbered_ + j);
        pieces_numbered_ += o.piece_count;
        ++settled_;
        if (last) ended_ = true;
        changed();
        // A round without pieces is written out as soon as it is settled.
        write_pieces(lock);
    }
}

// With the lock held: the pieces that are next, and done, are written, in
// order, by one thread at a time; the lock is let go while they are.
// Each round written out lets the round after the next be scanned.
void Flow::write_pieces(Locked& lock) {
    if (writing_) return;
    writing_ = true;
    OrderedOutput& output = *r_.output;
    while (!over_ && writing_round_ < settled_) {
        Round& o = round(writing_round_);
        if (o.written == o.piece_count) {
            ++writing_round_;
            if (!ended_ && laid_out_ < rounds_total_) lay_out(laid_out_);
            continue;
        }
        Piece& p = o.pieces[o.written];
        if (!p.done) break;
        lock.unlock();
        bool clean = p.to && p.read == READ_AT_END;
        if (clean || !p.to) output.write_out(p.output);
        bool stopping = output.failed() || !clean;
        lock.lock();
        if (stopping) {
            stop(p);
            break;
        }
        ++o.written;
        output.make_head(p.output.number + 1);
    }
    writing_ = false;
}

// With the lock held: the last piece was written, writing failed, or the
// rest is read again in order from this piece.
void Flow::stop(Piece& p) {
    stopper = &p;
    write_failed = r_.output->failed();
    read_again = !write_failed && p.to;
    over_ = true;
    r_.output->abandon_rest();
    changed();
}

void Flow::changed() {
    generation_.fetch_add(1, std::memory_order_release);
    if (sleeping_) changes_.notify_all();
}

// A thread with nothing to do spins for a while before it sleeps: a thread
// that sleeps may not be given its CPU back at once when there is work.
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

// With the lock held: the next job, scans first (the lower round first),
// for the settling waits on them, then pieces, the lower round first.
bool Flow::take_job(Round*& o, bool& scan, std::size_t& index) {
    for (std::uint64_t n = settled_; n < laid_out_; ++n) {
        Round& candidate = round(n);
        if (candidate.scans_taken < candidate.count) {
            o = &candidate;
            scan = true;
            index = candidate.scans_taken++;
            return true;
        }
    }
    for (std::uint64_t n = writing_round_; n < settled_; ++n) {
        Round& candidate = round(n);
        if (candidate.pieces_taken < candidate.piece_count) {
            o = &candidate;
            scan = false;
            index = candidate.pieces_taken++;
            return true;
        }
    }
    return false;
}

void Flow::work() {
    // The reader and record writer of each piece this thread runs, kept.
    KeptBlocks kept(r_.allocator);
    const Allocator pieces_allocator = kept.allocator();
    Locked lock(mutex_);
    for (;;) {
        if (over_) return;
        Round* o;
        bool scan;
        std::size_t index;
        if (!take_job(o, scan, index)) {
            wait_for_change(lock);
            continue;
        }
        lock.unlock();
        if (scan) plan_chunk(o->chunks[index], r_.file);
        else run_piece(r_, o->pieces[index], pieces_allocator);
        lock.lock();
        if (scan) {
            --o->scans_left;
            settle_ready(lock);
        } else {
            o->pieces[index].done = true;
            write_pieces(lock);
        }
    }
}

void Flow::run(WorkerPool& pool) {
    {
        Locked lock(mutex_);
        for (std::uint64_t n = 0; n < ROUND_SETS && n < rounds_total_; ++n) lay_out(n);
    }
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
        int read = read_stretch(r, *p.from, nullptr, {write_skipping, &skipping}, nullptr, p.chunks, allocator,
                                outcome.offset);
        outcome.outcome.result = output.failed() ? FLATTEN_WRITE_ERROR : outcome_of(read);
    }
    destroy(allocator, flow);
    return outcome;
}

} // namespace jflat
