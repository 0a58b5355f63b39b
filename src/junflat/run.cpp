// The program's story: options, the records, the outcome as a message and
// an exit status.
#include "junflat/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "junflat/options.h"
#include "junflat/unflatten.h"
#include "output/sink.h"

namespace jflat {

namespace {

void write_error_text(const char* text, std::size_t length) {
    ssize_t ignored = ::write(STDERR_FILENO, text, length);
    (void)ignored;
}

int fail(const char* message, int status) {
    // The JSON written so far comes before the message that ends it, even
    // when standard output and standard error are the same file. A failure
    // of this flush changes neither message nor status.
    flush_output();
    write_error_text(message, std::strlen(message));
    return status;
}

int fail_at_line(std::uint64_t line, const char* reason) {
    char message[160];
    int length = std::snprintf(message, sizeof message, "junflat: line %llu: %s\n",
                               static_cast<unsigned long long>(line), reason);
    flush_output();
    write_error_text(message, static_cast<std::size_t>(length));
    return 1;
}

} // namespace

int run_junflat(int argc, char** argv) {
    UnflattenSettings settings;
    const char* message = nullptr;
    if (scan_unflatten_options(argc, argv, settings, message) != 0) {
        write_error_text(message, std::strlen(message));
        return 3;
    }
    // On a terminal each record is shown as soon as it is complete.
    if (isatty(STDOUT_FILENO)) settings.flush_each_record = true;

    FdSource input;
    input.fd = STDIN_FILENO;
    UnflattenOutcome outcome = unflatten(input.source(), &input.error, settings);

    switch (outcome.result) {
    case UNFLATTEN_MALFORMED: return fail_at_line(outcome.line, outcome.reason);
    case UNFLATTEN_NO_MEMORY: return fail("junflat: cannot allocate enough memory\n", 2);
    case UNFLATTEN_READ_ERROR: return fail("junflat: read error: <stdin>\n", 2);
    case UNFLATTEN_WRITE_ERROR: return fail("junflat: write error: <stdout>\n", 2);
    default: break;
    }
    if (!flush_output()) return fail("junflat: write error: <stdout>\n", 2);
    return 0;
}

} // namespace jflat
