// The program's story: options, the records, the outcome as a message and
// an exit status.
#include "cli/junflat/run.h"

#include <cstdio>

#include "cli/junflat/options.h"
#include "jflat/unflatten.h"
#include "common/threads_to_use.h"
#include "parallel/on_cpus.h"
#include "parallel/parallel_unlines.h"
#include "platform/platform.h"

namespace jflat {

namespace {

int fail_at_line(std::uint64_t line, const char* reason) {
    char message[160];
    std::snprintf(message, sizeof message, "junflat: line %llu: %s\n", static_cast<unsigned long long>(line),
                  reason);
    write_message(message);
    return 1;
}

// junflat -l on a large regular file, on several CPUs (from as large a
// file as jflat reads one document on them, on the CPUs JFLAT_THREADS
// allows), unless each record is wanted as it comes: the output, outcome
// and message of reading it in order. False if it was not (nothing read).
bool unflatten_on_cpus(const UnflattenSettings& settings, const OutputSink& sink, UnflattenOutcome& outcome) {
    std::uint64_t offset, size;
    if (!settings.lines || settings.flush_each_record || !regular_file_at(STANDARD_INPUT, offset, size)) return false;
    if (size <= offset) return false;
    LinesParallelSettings parallel;
    parallel.threads = threads_worth(threads_to_use(), size - offset);
    if (parallel.threads < 2) return false;
    FdFile input;
    input.fd = STANDARD_INPUT;
    PositionedFile file = input.file();
    LinesParallelOutcome done = unflatten_lines_in_parallel(file, offset, size, settings, sink, parallel);
    if (!done.ran) return false;
    set_offset(STANDARD_INPUT, done.offset);
    outcome = done.outcome;
    return true;
}

} // namespace

int run_junflat(int argc, char** argv) {
    UnflattenSettings settings;
    const char* message = nullptr;
    MessageRoom room;
    if (scan_unflatten_options(argc, argv, settings, message, room) != 0) {
        write_message(message);
        return 3;
    }
    // On a terminal each record is shown as soon as it is complete.
    if (is_terminal(STANDARD_OUTPUT)) settings.flush_each_record = true;

    // The output is all written when unflatten returns, before any message.
    const OutputSink output = {write_standard_output, nullptr};
    UnflattenOutcome outcome;
    if (!unflatten_on_cpus(settings, output, outcome)) {
        FdSource input;
        input.fd = STANDARD_INPUT;
        outcome = unflatten(input.source(), settings, output);
    }

    const char* failure;
    switch (outcome.result) {
    case UNFLATTEN_OK: return 0;
    case UNFLATTEN_MALFORMED: return fail_at_line(outcome.line, outcome.reason);
    case UNFLATTEN_NO_MEMORY: failure = "junflat: cannot allocate enough memory\n"; break;
    case UNFLATTEN_READ_ERROR: failure = "junflat: read error: <stdin>\n"; break;
    default: failure = "junflat: write error: <stdout>\n"; break;
    }
    write_message(failure);
    return 2;
}

} // namespace jflat
