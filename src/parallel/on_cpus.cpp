/*
 * Hands the rest of a regular file to one of two threaded readers, for JSON Lines or for a single
 * document, or declines so that the caller reads it in order.
 */
#include "parallel/on_cpus.h"

#include "parallel/parallel_lines.h"
#include "platform/platform.h"

namespace jflat {

bool flatten_fd_on_cpus(int fd, unsigned threads, const FlattenSettings& settings, const OutputSink& sink,
                        const ParallelSettings& base, const Allocator& allocator, FlattenOutcome& outcome) {
    std::uint64_t offset, size;
    if (threads < 2 || settings.flush_each_record || !regular_file_at(fd, offset, size)) return false;
    // Also keeps the unsigned size - offset below from wrapping.
    if (size <= offset) return false;
    ParallelSettings parallel = base;
    // With 16 threads allowed and 40 MiB left, 40 / 4 gives 10; under 32 MiB left gives 1, which
    // declines.
    parallel.threads = threads_worth(threads, size - offset);
    if (parallel.threads < 2) return false;
    FdFile input;
    input.fd = fd;
    PositionedFile file = input.file();
    ParallelOutcome done;
    if (settings.lines) {
        LinesSettings lines;
        lines.threads = parallel.threads;
        lines.before_reading_in_order = parallel.before_reading_in_order;
        done = flatten_lines_in_parallel(file, offset, size, settings, sink, lines, allocator);
    } else {
        done = flatten_in_parallel(file, offset, size, settings, sink, parallel, allocator);
    }
    if (!done.ran) return false;
    // Set only once a reading ran, so a false return leaves outcome as the caller had it.
    set_offset(fd, done.offset);
    outcome = done.outcome;
    return true;
}

} // namespace jflat
