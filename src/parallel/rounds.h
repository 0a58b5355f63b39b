// The rounds of a reading on several threads: what they hold, and how the
// threads share their jobs.
#ifndef JFLAT_PARALLEL_ROUNDS_H
#define JFLAT_PARALLEL_ROUNDS_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "parallel/parallel_jobs.h"
#include "parallel/parallel_run.h"
#include "parallel/settled_stack.h"
#include "parallel/sync.h"
#include "parallel/worker_pool.h"

namespace jflat {

// The rounds overlap: the pieces of all the rounds held may run at once,
// and a round's chunks are scanned as soon as the round that had its set
// is written out, so that a thread that is slow with one piece (or not
// given its CPU for a while) holds up none of the others. The threads
// share every job: whichever finishes the last scan of a round settles it;
// whichever finishes the first piece not yet written writes it and those
// done after it. A piece that is not as settled, or the last piece refused
// memory, ends the reading on the threads: what follows is read in order,
// by the caller.
class RoundFlow {
public:
    // Of a reading of run's file up to size.
    RoundFlow(const ParallelRun& run, std::uint64_t size);

    // Returns once the reading on the threads is over; false, with nothing
    // read, where no thread could be started (WorkerPool::run).
    bool run(WorkerPool& pool);

    // How it ended: the piece that ended it, and whether it is to be read
    // again in order from its start.
    Piece* stopper = nullptr;
    bool read_again = false;
    bool write_failed = false;

private:
    // One round: its chunks, then (settled) its cuts and pieces, in the
    // set of its number modulo ROUND_SETS.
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

    static void work(void* flow, unsigned worker) { static_cast<RoundFlow*>(flow)->work(worker); }
    void work(unsigned worker);
    bool take_job(Round*& round, bool& scan, std::size_t& index);
    void lay_out(std::uint64_t number);
    void settle_ready(Locked& lock);
    bool settle(Round& round);
    void write_pieces(Locked& lock);
    void stop(Piece& piece);
    void wait_for_change(Locked& lock);
    void changed();
    Round& round(std::uint64_t number) { return rounds_[number % ROUND_SETS]; }

    const ParallelRun& r_;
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

} // namespace jflat

#endif
