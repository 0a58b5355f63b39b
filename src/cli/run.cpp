// The program's story: options, one pass of the reader, the outcome.
#include <cstring>

#include "cli/options.h"
#include "cli/piped_output.h"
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

} // namespace

int run(int argc, char** argv) {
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
    FlattenOutcome outcome;
    if (!settings.flush_each_record && is_pipe(STANDARD_OUTPUT)) {
        PipedOutput output(default_allocator());
        outcome = flatten(output.source(), settings, output.sink());
        if (!output.flush() && outcome.result == FLATTEN_OK) outcome.result = FLATTEN_WRITE_ERROR;
    } else {
        FdSource input;
        input.fd = STANDARD_INPUT;
        outcome = flatten(input.source(), settings, {write_standard_output, nullptr});
    }
    switch (outcome.result) {
    case FLATTEN_OK: return 0;
    case FLATTEN_INVALID: write_message("error: invalid JSON\n"); return 1;
    case FLATTEN_NO_MEMORY: write_message("error: cannot allocate enough memory\n"); return 2;
    case FLATTEN_READ_ERROR: write_message("read error: <stdin>\n"); return 2;
    default: write_message("write error: <stdout>\n"); return 2;
    }
}

} // namespace jflat
