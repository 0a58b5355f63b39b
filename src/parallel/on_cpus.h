// When a document is worth reading on several CPUs, and the reading of it
// there: one policy for the program and the library's C interface alike.
#ifndef JFLAT_PARALLEL_ON_CPUS_H
#define JFLAT_PARALLEL_ON_CPUS_H

#include <cstdint>

#include "jflat/flatten.h"
#include "parallel/parallel_flatten.h"

namespace jflat {

// Below this much of a file left to read, threads cost more than they
// give (setting them up, their buffers' first pages): measured on each of
// bench/run's kinds of document, 8 threads were slower on 8 MiB, even on
// 16 MiB, faster from 32 MiB.
constexpr std::uint64_t PARALLEL_THRESHOLD = 32u << 20;
// And no more threads than 4 MiB each to read.
constexpr std::uint64_t BYTES_PER_THREAD = 4u << 20;

// How many of allowed threads left bytes of a file are worth: fewer than
// two when they are to be read in order.
constexpr unsigned threads_worth(unsigned allowed, std::uint64_t left) {
    if (left < PARALLEL_THRESHOLD) return 1;
    std::uint64_t worth = left / BYTES_PER_THREAD;
    return allowed > worth ? static_cast<unsigned>(worth) : allowed;
}

// The document (or with settings.lines the JSON Lines) in the regular file
// open at fd, from its offset, read on up to threads threads (the calling
// one among them) where it is large enough, unless records are wanted one
// at a time as they come: the same records, outcome and final offset of fd
// as reading it in order. The threads, left_at_exit and
// before_reading_in_order of base are used for a document, its other
// fields as they are; JSON Lines take before_reading_in_order alone. False
// if it was not read so (nothing read, fd's offset as it was): the caller
// then reads it in order.
bool flatten_fd_on_cpus(int fd, unsigned threads, const FlattenSettings& settings, const OutputSink& sink,
                        const ParallelSettings& base, const Allocator& allocator, FlattenOutcome& outcome);

} // namespace jflat

#endif
