// JSON Lines in a regular file, read on several threads: the same records,
// outcome and final position as flatten() with lines reading it in order.
//
// Far simpler than one document, since a line end is a cut that needs no
// state: an LF is always one, a JSON text holding no raw LF. The file is
// cut into pieces of piece_size; each starts just after the first LF in it
// (a piece with none is empty: it lies inside a line that the piece where
// it starts reads whole) and ends just after the first LF at or past the
// next piece's start. The threads take the pieces in order, a few in
// flight each: a thread reads a piece's bytes, as reading in order reads
// them (a whole block of it at a time, so that a read fails wherever that
// one would), and counts its lines and the lines that are not blank; the
// pieces' first indices and lines are settled in order from those counts;
// then the piece is read into records (at once where no index is shown),
// and the records go out in order, written by whichever thread finds the
// first piece done. The first piece that does not read whole (a bad line,
// a failed or short read, memory refused) and the rest of the file, or
// what follows the last LF, are read in order, everything the threads held
// given back first, so that the message, the status and the final
// position are those of reading in order.
#ifndef JFLAT_PARALLEL_LINES_H
#define JFLAT_PARALLEL_LINES_H

#include <cstddef>
#include <cstdint>

#include "jflat/flatten.h"
#include "parallel/parallel_flatten.h"
#include "parallel/positioned_file.h"

namespace jflat {

struct LinesSettings {
    unsigned threads = 1; // the calling one among them
    // A piece's length, but for where the lines fall, and the pieces in
    // flight for each thread.
    std::size_t piece_size = 256u << 10;
    std::size_t pieces_per_thread = 3;
    // Where given, called once the threads are done and what they held is
    // given back, before the rest is read in order (as for one document).
    void (*before_reading_in_order)() = nullptr;
};

// Reads the lines in file from start (its size then: size) as flatten()
// with settings.lines would read them in order from there.
ParallelOutcome flatten_lines_in_parallel(const PositionedFile& file, std::uint64_t start, std::uint64_t size,
                                          const FlattenSettings& settings, const OutputSink& sink,
                                          const LinesSettings& parallel,
                                          const Allocator& allocator = default_allocator());

} // namespace jflat

#endif
