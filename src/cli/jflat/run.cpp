// The program's story: options, one pass of the reader, the outcome.
#include <cstdlib>
#include <cstring>

#include "cli/jflat/options.h"
#include "cli/jflat/piped_output.h"
#include "parallel/parallel_flatten.h"
#include "parallel/parallel_lines.h"
#include "platform/platform.h"

namespace jflat {

namespace {

// The message goes out in one write, like every other message; only a
// usage line with a name of 983 bytes or more goes in its pieces.
void write_option_message(const OptionMessage& message) {
    char line[1022];
    std::size_t length = 0;
    for (int i = 0; i < message.count; ++i) length += message.lengths[i];
    if (length >= sizeof line) {
        for (int i = 0; i < message.count; ++i) write_message(message.pieces[i], message.lengths[i]);
        return;
    }
    char* end = line;
    for (int i = 0; i < message.count; ++i) {
        std::memcpy(end, message.pieces[i], message.lengths[i]);
        end += message.lengths[i];
    }
    write_message(line, length);
}

// Below this much of a file left to read, threads cost more than they
// give (setting them up, their buffers' first pages): measured on each of
// bench/run's kinds of document, 8 threads were slower on 8 MiB, even on
// 16 MiB, faster from 32 MiB.
constexpr std::uint64_t PARALLEL_THRESHOLD = 32u << 20;
// And no more threads than 4 MiB each to read.
constexpr std::uint64_t BYTES_PER_THREAD = 4u << 20;

// The CPUs to read on: those this process may use, or fewer where
// JFLAT_THREADS says so (a whole number from 1; anything else is ignored).
unsigned threads_to_use() {
    unsigned cpus = usable_cpus();
    const char* asked = std::getenv("JFLAT_THREADS");
    if (asked && *asked) {
        char* end;
        unsigned long n = std::strtoul(asked, &end, 10);
        if (*end == '\0' && n >= 1 && n < cpus) cpus = static_cast<unsigned>(n);
    }
    return cpus;
}

// A large document in a regular file is read on several CPUs, unless
// records are wanted one at a time as they come. The same bytes, outcome
// and final offset as reading it in order. False if it was not (nothing
// read).
bool flatten_on_cpus(const FlattenSettings& settings, const OutputSink& sink, const BlockKeeper& left_at_exit,
                     FlattenOutcome& outcome) {
    std::uint64_t offset, size;
    if (settings.flush_each_record || !regular_file_at(STANDARD_INPUT, offset, size)) return false;
    if (size <= offset || size - offset < PARALLEL_THRESHOLD) return false;
    ParallelSettings parallel;
    parallel.threads = threads_to_use();
    parallel.left_at_exit = left_at_exit;
    parallel.before_reading_in_order = reset_allocator_thresholds;
    std::uint64_t worth = (size - offset) / BYTES_PER_THREAD;
    if (parallel.threads > worth) parallel.threads = static_cast<unsigned>(worth);
    if (parallel.threads < 2) return false;
    FdFile input;
    input.fd = STANDARD_INPUT;
    PositionedFile file = input.file();
    ParallelOutcome done;
    if (settings.lines) {
        LinesSettings lines;
        lines.threads = parallel.threads;
        lines.before_reading_in_order = reset_allocator_thresholds;
        done = flatten_lines_in_parallel(file, offset, size, settings, sink, lines);
    } else {
        done = flatten_in_parallel(file, offset, size, settings, sink, parallel);
    }
    if (!done.ran) return false;
    set_offset(STANDARD_INPUT, done.offset);
    outcome = done.outcome;
    return true;
}

// "error: invalid JSON on line N\n", in one write.
void write_invalid_line(std::uint64_t line) {
    static const char before[] = "error: invalid JSON on line ";
    char message[sizeof before + 24];
    std::memcpy(message, before, sizeof before - 1);
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + line % 10);
        line /= 10;
    } while (line);
    char* o = message + sizeof before - 1;
    while (count) *o++ = digits[--count];
    *o++ = '\n';
    write_message(message, static_cast<std::size_t>(o - message));
}

} // namespace

int run(int argc, char** argv, const BlockKeeper& left_at_exit) {
    FlattenSettings settings;
    OptionMessage rejected;
    if (scan_options(argc, argv, settings, rejected) != 0) {
        write_option_message(rejected);
        return 3;
    }
    // On a terminal each record is shown as soon as it is complete.
    if (is_terminal(STANDARD_OUTPUT)) settings.flush_each_record = true;
    // In a pipeline, fewer waits on the programs on either side.
    enlarge_pipe(STANDARD_INPUT);
    enlarge_pipe(STANDARD_OUTPUT);

    // Every record written is out when flatten returns, before any message.
    OutputSink output = {write_standard_output, nullptr};
    FlattenOutcome outcome;
    if (flatten_on_cpus(settings, output, left_at_exit, outcome)) {
        // Read on several CPUs.
    } else if (!settings.flush_each_record && is_pipe(STANDARD_OUTPUT)) {
        PipedOutput piped(default_allocator());
        outcome = flatten(piped.source(), settings, piped.sink());
        if (!piped.flush() && outcome.result == FLATTEN_OK) outcome.result = FLATTEN_WRITE_ERROR;
    } else {
        FdSource input;
        input.fd = STANDARD_INPUT;
        outcome = flatten(input.source(), settings, output);
    }
    switch (outcome.result) {
    case FLATTEN_OK: return 0;
    case FLATTEN_INVALID:
        if (settings.lines) write_invalid_line(outcome.line);
        else write_message("error: invalid JSON\n");
        return 1;
    case FLATTEN_NO_MEMORY: write_message("error: cannot allocate enough memory\n"); return 2;
    case FLATTEN_READ_ERROR: write_message("read error: <stdin>\n"); return 2;
    default: write_message("write error: <stdout>\n"); return 2;
    }
}

} // namespace jflat
