// What the threads of a reading on several threads do: scan a chunk, and
// run the reader over a piece, from one cut to the next.
#ifndef JFLAT_PARALLEL_PARALLEL_JOBS_H
#define JFLAT_PARALLEL_PARALLEL_JOBS_H

#include <cstddef>
#include <cstdint>

#include "jflat/output.h"
#include "parallel/chunk_scan.h"
#include "parallel/kept_blocks.h"
#include "parallel/ordered_output.h"
#include "parallel/parallel_flatten.h"
#include "parallel/settled_stack.h"

namespace jflat {

struct ParallelRun;

// How the chunks' bytes lie in the one block of all of them: each has the
// byte before it (read with it, for whether it starts just after a
// backslash), then room for its bytes, then the slack that bytes lent to
// the reader have after them (LendingSource), zeroed, so that its pieces
// read them where they lie.
struct ChunkLayout {
    static constexpr std::size_t BEFORE = 1;
    static constexpr std::size_t AFTER = LENT_SLACK;
    std::size_t chunk_size;

    std::size_t stride() const { return BEFORE + chunk_size + AFTER; }
    // Whether a block of count chunks can be asked for, of chunks small
    // enough that no sum of offsets within one wraps.
    bool fits(std::size_t count) const { return chunk_size <= SIZE_MAX / 4 && count <= SIZE_MAX / stride(); }
    std::size_t block_size(std::size_t count) const { return count * stride(); }
    // Where chunk i's own bytes start in block.
    unsigned char* bytes_of(unsigned char* block, std::size_t i) const { return block + i * stride() + BEFORE; }
};

// A chunk of the rest of the file: where it lies, its bytes, and how it
// reads.
struct ChunkPlan {
    // Its bytes, kept from its scan until the round is settled, after the
    // byte before it (ChunkLayout) unless it starts the document.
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

// One reader's stretch: from a cut to the next, or to the end of the file.
struct Piece {
    const Cut* from;
    const Cut* to;
    PieceOutput output;
    int read;
    std::uint64_t position;
    bool done;
    const RoundChunks* chunks; // of its round, which it reads from
    // Where its reader found a fault, counted from the file's start.
    ReadWhere where;
};

// Reads the chunk's bytes from the file and scans them by scanner from
// both states a chunk may start in, and from just after a backslash where
// the byte before it is one.
void plan_chunk(ChunkPlan& c, const PositionedFile& file, ChunkScanner scanner);

// The chunk's reading from the state it truly starts in.
const ChunkReading& reading_from(ChunkPlan& c, StringState start);

// Runs the reader from cut from to cut to (nullptr: to the end of the
// file) with its records to sink, or into the blocks of piece where given,
// taking what it can of its bytes from chunks.
// Returns the reader's result (READ_STOPPED too when the last of its
// output could not be written); position receives where its reading of
// the file ended.
int read_stretch(const ParallelRun& r, const Cut& from, const Cut* to, const OutputSink& sink, PieceOutput* piece,
                 const RoundChunks* chunks, const Allocator& allocator, std::uint64_t& position,
                 ReadWhere* where = nullptr);

// A piece's reading, into its own output.
void run_piece(const ParallelRun& r, Piece& p, const Allocator& allocator);

// Takes into kept the blocks that a piece's record writer and reader are
// made in, and a region for their small blocks, so that the thread that
// runs pieces with it maps no memory for them: while one thread maps or
// unmaps memory, every other thread's page faults wait. False if refused.
bool keep_piece_blocks(KeptBlocks& kept);

} // namespace jflat

#endif
