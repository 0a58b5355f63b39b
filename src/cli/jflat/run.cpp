// The program's story: options, one pass of the reader, the outcome.
#include <cstddef>
#include <cstring>

#include "cli/jflat/options.h"
#include "cli/jflat/piped_output.h"
#include "common/threads_to_use.h"
#include "parallel/on_cpus.h"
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
    ParallelSettings parallel;
    parallel.left_at_exit = left_at_exit;
    parallel.before_reading_in_order = reset_allocator_thresholds;
    if (flatten_fd_on_cpus(STANDARD_INPUT, threads_to_use(), settings, output, parallel, default_allocator(),
                           outcome)) {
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
