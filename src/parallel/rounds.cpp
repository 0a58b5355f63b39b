// The rounds of a reading on several threads: plan, settle, run, write.
#include "parallel/rounds.h"


#include "parallel/kept_blocks.h"
#include "parallel/ordered_output.h"
#include "parallel/parallel_run.h"

namespace jflat {

RoundFlow::RoundFlow(const ParallelRun& run, std::uint64_t size) : r_(run), size_(size) {
    const std::size_t chunk_size = r_.parallel.chunk_size;
    total_ = (size_ - r_.start + chunk_size - 1) / chunk_size;
    rounds_total_ = (total_ + r_.per_round - 1) / r_.per_round;
}

// With the lock held: round number's chunks, to be scanned into its set,
// once the round that had the set is written out.
void RoundFlow::lay_out(std::uint64_t number) {
    const std::size_t chunk_size = r_.parallel.chunk_size;
    Round& o = round(number);
    o.number = number;
    o.first = number * r_.per_round;
    o.count = total_ - o.first < r_.per_round ? static_cast<std::size_t>(total_ - o.first) : r_.per_round;
    o.chunks = r_.chunk_set(number);
    o.cuts = r_.cut_set(number);
    o.pieces = r_.piece_set(number);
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
bool RoundFlow::settle(Round& o) {
    SettledStack& stack = *r_.stack;
    bool doubt = false;
    // The round that had the set is written out: the long names its cuts
    // hold are let go, and released when no other holds them.
    for (std::size_t i = 0; i <= r_.per_round; ++i) let_go_names(o.cuts[i], r_.allocator);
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
void RoundFlow::settle_ready(Locked& lock) {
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
void RoundFlow::write_pieces(Locked& lock) {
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
        output.take_back_share(p.output);
        output.make_head(p.output.number + 1);
    }
    writing_ = false;
}

// With the lock held: the last piece was written, writing failed, or the
// rest is read again in order from this piece: a piece that did not end as
// settled, or the last one where it was refused memory, which reading in
// order, without what the threads hold, may well have.
void RoundFlow::stop(Piece& p) {
    stopper = &p;
    write_failed = r_.output->failed();
    read_again = !write_failed && (p.to || p.read == READ_NO_MEMORY);
    over_ = true;
    r_.output->abandon_rest();
    changed();
}

void RoundFlow::changed() {
    generation_.fetch_add(1, std::memory_order_release);
    if (sleeping_) changes_.wake_all();
}

// A thread with nothing to do spins for a while before it sleeps: a thread
// that sleeps may not be given its CPU back at once when there is work.
void RoundFlow::wait_for_change(Locked& lock) {
    std::uint64_t seen = generation_.load(std::memory_order_acquire);
    lock.unlock();
    for (unsigned spin = 0; spin < SPINS_BEFORE_SLEEP; ++spin) {
        if (generation_.load(std::memory_order_acquire) != seen) break;
        pause_briefly();
    }
    lock.lock();
    if (generation_.load(std::memory_order_acquire) != seen) return;
    ++sleeping_;
    while (generation_.load(std::memory_order_acquire) == seen) lock.wait(changes_);
    --sleeping_;
}

// With the lock held: the next job, scans first (the lower round first),
// for the settling waits on them, then pieces, the lower round first.
bool RoundFlow::take_job(Round*& o, bool& scan, std::size_t& index) {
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
            r_.output->give_share(candidate.pieces[index].output);
            return true;
        }
    }
    return false;
}

void RoundFlow::work(unsigned worker) {
    const Allocator pieces_allocator = r_.kept[worker].allocator();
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
        if (scan) plan_chunk(o->chunks[index], r_.file, r_.scanner);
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

bool RoundFlow::run(WorkerPool& pool) {
    {
        Locked lock(mutex_);
        for (std::uint64_t n = 0; n < ROUND_SETS && n < rounds_total_; ++n) lay_out(n);
    }
    return pool.run(work, this);
}

} // namespace jflat
