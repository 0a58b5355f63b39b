// One document in a regular file, read on several threads: the same
// records, outcome and final position as flatten() reading it in order.
//
// The rest of the file is cut into chunks. For each chunk, on the threads,
// where its strings leave it under each state it may start in
// (chunk_scan.h); in order, its true start state; on the threads, how it
// changes the stack of open containers; in order, the full reader state at
// the first comma of each chunk (settled_stack.h). Then the ordinary reader
// runs from each such cut to the next into the output of its piece
// (ordered_output.h), and must end there in the state settled for it
// (read_json_between): so each piece starts where the one before it truly
// ended. The first piece that does not (a fault, a failed or short read,
// memory refused, a guess that was wrong), or the last one where it was
// refused memory, is read again, with the rest of the file, in order, once
// everything the reading on threads held is given back: so a document that
// reads in order with some memory reads with it on any number of threads.
//
// The work goes in rounds of a chunk per thread, in three sets of
// buffers, which bounds the memory: the pieces of a round read their bytes
// from its chunks as scanned rather than from the file again, and the
// pieces of three rounds may run at once, or two while the next is scanned
// and settled. The threads share every job among them, writing the pieces'
// outputs in order among them too, so that none waits on one thread in
// particular.
#ifndef JFLAT_PARALLEL_FLATTEN_H
#define JFLAT_PARALLEL_FLATTEN_H

#include <cstddef>
#include <cstdint>

#include "jflat/flatten.h"
#include "parallel/chunk_scan.h"
#include "parallel/positioned_file.h"

namespace jflat {

// Takes, where it can, a block of memory that would otherwise be released
// (keep returns true when it took it), for a program that exits soon after
// with an allocator whose memory the system takes back at exit. Called on
// the thread that called flatten_in_parallel().
struct BlockKeeper {
    bool (*keep)(void* context, void* block) noexcept ;
    void* context;
};

// The blocks a reading offers the keeper: those of the chunks and of the
// output's shares.
constexpr std::size_t BLOCKS_LEFT_AT_EXIT = 2;

struct ParallelSettings {
    // The threads it reads on, the calling one among them.
    unsigned threads = 1;
    std::size_t chunk_size = 128u << 10;
    // In one round. Three rounds are held at once (ROUND_SETS): their
    // chunks, and the output of their pieces, up to a share each.
    std::size_t chunks_per_thread = 1;
    // Output a piece keeps before it must wait to write straight through.
    std::size_t output_share = 1u << 20;
    // The chunk scan; none: the one chunk_scanner() picks for this
    // processor. Tests give each copy in turn.
    ChunkScanner scanner = nullptr;
    // Where given, the chunks' and the shares' blocks (BLOCKS_LEFT_AT_EXIT),
    // tens of MiB, go to it rather than being released: the system takes
    // them back at exit faster than releasing them here, which flushes
    // every other CPU's address translations. Everything else is released
    // as usual.
    BlockKeeper left_at_exit = {nullptr, nullptr};
    // Where given, called on the calling thread once the threads are done
    // when what they could not read is to be read in order, before what
    // they held is released: for a program to set its allocator as reading
    // in order from the start would find it.
    void (*before_reading_in_order)() = nullptr;
};

struct ParallelOutcome {
    bool ran;              // false: nothing was read or written; read it in order
    FlattenOutcome outcome;
    std::uint64_t offset;  // where reading in order would have left the file
};

// Reads the document in file from start (its size then: size) as flatten()
// would read it in order from there.
ParallelOutcome flatten_in_parallel(const PositionedFile& file, std::uint64_t start, std::uint64_t size,
                                    const FlattenSettings& settings, const OutputSink& sink,
                                    const ParallelSettings& parallel,
                                    const Allocator& allocator = default_allocator());

} // namespace jflat

#endif
