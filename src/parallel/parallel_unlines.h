// The records of JSON Lines in a regular file back to JSON Lines on several
// threads: the same bytes, outcome and message as unflatten() reading them
// in order.
//
// The records are cut into pieces of about a chunk each, every cut at a
// record of an element's own (its path the element step alone: "[N]" or
// "[]"), where every container but the top-level array has closed. The
// pieces of a round, one per thread, are read apart (junflat/lines_piece.h),
// each into an output of its own; then, in order, each piece's first index
// is checked against the last index before it, its line numbers moved on
// by the lines before, and its output written. The ends a piece writes
// after its last element are held back until the next piece's first record
// is known to be placed, as reading in order would write them only then.
// Records of no element's own record (a filter's) are not cut, and read in
// one piece.
#ifndef JFLAT_PARALLEL_UNLINES_H
#define JFLAT_PARALLEL_UNLINES_H

#include <cstddef>
#include <cstdint>

#include "jflat/unflatten.h"
#include "parallel/positioned_file.h"

namespace jflat {

struct LinesParallelSettings {
    unsigned threads = 1; // the calling one among them
    std::size_t chunk_size = 4u << 20;
};

struct LinesParallelOutcome {
    bool ran; // false: nothing was read or written; read them in order
    UnflattenOutcome outcome;
    std::uint64_t offset; // where the reading stopped
};

// Reads the records in file from start (its size then: size) as
// unflatten() with settings.lines would read them in order from there.
LinesParallelOutcome unflatten_lines_in_parallel(const PositionedFile& file, std::uint64_t start, std::uint64_t size,
                                                 const UnflattenSettings& settings, const OutputSink& sink,
                                                 const LinesParallelSettings& parallel,
                                                 const Allocator& allocator = default_allocator());

} // namespace jflat

#endif
