// What one reading on several threads holds, and its plan of memory in one
// place: every block its threads use is taken here before any byte is read
// (when any of it is refused the document is read in order instead), so
// that no thread of the reading takes memory while it runs (kept_blocks.h
// says why), and it is all released here: before whatever is read in order
// after it, so that reading on threads never needs more memory than
// reading in order would.
#ifndef JFLAT_PARALLEL_PARALLEL_RUN_H
#define JFLAT_PARALLEL_PARALLEL_RUN_H

#include <cstddef>
#include <cstdint>

#include "common/allocator.h"
#include "jflat/flatten.h"
#include "parallel/parallel_flatten.h"
#include "parallel/parallel_jobs.h"
#include "parallel/positioned_file.h"

namespace jflat {

class KeptBlocks;
class OrderedOutput;
class RoundFlow;
class SettledStack;
class WorkerPool;
struct RecordTables;

// The rounds held at once: each has a set of chunks, cuts and pieces of
// its own, and the pieces of all of them may run at once. Three sets of a
// chunk per thread rather than two of two (chunks_per_thread), which hold
// a quarter less: a piece that takes long holds up the others less, with
// fewer shares to go through the caches. The README's benchmark notes say
// what that gave when measured.
constexpr std::size_t ROUND_SETS = 3;

// The one owner of a reading's resources; what its jobs share, too.
struct ParallelRun {
    ParallelRun(const PositionedFile& file, std::uint64_t start, const FlattenSettings& settings,
                const ParallelSettings& parallel, const Allocator& allocator)
        : file(file), start(start), settings(settings), parallel(parallel), allocator(allocator) {}
    ~ParallelRun();
    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    // Takes it all, for a reading of the file from start up to size, with
    // the records to sink; false when any of it is refused.
    bool take(std::uint64_t size, const OutputSink& sink);
    // Gives it all back, once the threads are done (again, nothing). The
    // blocks of tens of MiB go to the keeper (ParallelSettings::left_at_exit)
    // only where leave_at_exit says so: when the reading ended on the
    // threads, with nothing left to read that would want their memory.
    void release();
    bool leave_at_exit = false;
    // The cut, which release() then leaves alone: its names are the
    // caller's to release (release_cut).
    Cut hand_over(const Cut& cut);

    // What is read, and how; the caller keeps them for the reading.
    const PositionedFile& file;
    const std::uint64_t start;
    const FlattenSettings& settings;
    const ParallelSettings& parallel;
    const Allocator& allocator;

    WorkerPool* pool = nullptr;
    ChunkScanner scanner = nullptr; // the chunk scan for this processor, picked once
    std::size_t per_round = 0; // chunks in a round
    ChunkLayout layout = {0};
    // How the threads share the rounds' jobs.
    RoundFlow* flow = nullptr;
    // The pieces' outputs, in order, with a share for each piece slot.
    OrderedOutput* output = nullptr;
    SettledStack* stack = nullptr;
    // Built once, for the record writer of every piece.
    RecordTables* tables = nullptr;
    // The chunks of each set: read by the pieces of their round while the
    // next rounds are scanned; their bytes in one block (ChunkLayout), for
    // the reason the output's shares are (OrderedOutput::hold_shares).
    ChunkPlan* chunks = nullptr;
    unsigned char* chunk_bytes = nullptr;
    // The cuts of each set, for its round's pieces.
    Cut* cuts = nullptr;
    Piece* pieces = nullptr;
    // For each worker, the blocks its pieces' readers and record writers
    // are made in, kept from one piece to the next.
    KeptBlocks* kept = nullptr;
    unsigned kept_count = 0;

    // The slots of all the sets: a set has one cut more than chunks (the
    // one carried from the round before) and so one piece more.
    std::size_t chunk_slots() const { return ROUND_SETS * per_round; }
    std::size_t piece_slots() const { return ROUND_SETS * (per_round + 1); }
    // The set of round number.
    ChunkPlan* chunk_set(std::uint64_t round) const { return chunks + (round % ROUND_SETS) * per_round; }
    Cut* cut_set(std::uint64_t round) const { return cuts + (round % ROUND_SETS) * (per_round + 1); }
    Piece* piece_set(std::uint64_t round) const { return pieces + (round % ROUND_SETS) * (per_round + 1); }
};

} // namespace jflat

#endif
