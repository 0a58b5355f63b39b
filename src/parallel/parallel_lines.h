// JSON Lines in a regular file, read on several threads: the same records,
// outcome and final position as flatten() with lines reading it in order.
//
// Far simpler than one document, since a line end is a cut that needs no
// state: an LF is always one, a JSON text holding no raw LF. The file goes
// in rounds of pieces, one or more a thread. Each piece starts just after
// the first LF at or past its nominal start and ends just after the first
// LF at or past the next piece's: its thread reads its bytes and counts
// its lines and the lines that are not blank, then, once every piece of
// the round is counted, reads its records with the element index and the
// line its first line has. The pieces' records go out in order; the first
// piece that does not read whole (a bad line, a failed or short read,
// memory refused) and the rest of the file are read again in order from
// its start, everything the threads held given back first, so that the
// message, the status and the final position are those of reading in
// order.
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
    // A piece's nominal length, and pieces in a round per thread.
    std::size_t piece_size = 1u << 20;
    std::size_t pieces_per_thread = 2;
};

// Reads the lines in file from start (its size then: size) as flatten()
// with settings.lines would read them in order from there.
ParallelOutcome flatten_lines_in_parallel(const PositionedFile& file, std::uint64_t start, std::uint64_t size,
                                          const FlattenSettings& settings, const OutputSink& sink,
                                          const LinesSettings& parallel,
                                          const Allocator& allocator = default_allocator());

} // namespace jflat

#endif
