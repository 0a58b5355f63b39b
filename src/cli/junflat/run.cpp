// The program's story: options, the records, the outcome as a message and
// an exit status.
#include "cli/junflat/run.h"

#include <cstdio>

#include "cli/junflat/options.h"
#include "jflat/unflatten.h"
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

    FdSource input;
    input.fd = STANDARD_INPUT;
    // The output is all written when unflatten returns, before any message.
    UnflattenOutcome outcome = unflatten(input.source(), settings, {write_standard_output, nullptr});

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
