// The program's story: options, one pass of the reader, the outcome.
#include "cli/options.h"
#include "output/output.h"
#include "platform/platform.h"
#include "reader/reader.h"

namespace jflat {

namespace {

// Ends a run that has failed: writes out what is buffered, then message to
// standard error, and returns status. The output comes before the message
// that ends it, even when standard output and standard error are the same
// file; a failure of this flush changes neither message nor status.
int fail_after_output(OutputBuffer& output, const char* message, int status) {
    output.flush();
    write_message(message);
    return status;
}

} // namespace

int run(int argc, char** argv) {
    scan_options(argc, argv);
    // On a terminal each record is shown as soon as it is complete.
    if (is_terminal(STANDARD_OUTPUT)) flush_each_record = true;

    OutputBuffer output({write_standard_output, nullptr});
    const ByteMap* map = prepare_output(output);

    FdSource input;
    input.fd = STANDARD_INPUT;
    int result = read_json(print_record, input.source(), default_allocator(), map);

    if (result == READ_NO_MEMORY) return fail_after_output(output, "error: cannot allocate enough memory\n", 2);
    if (result == READ_INVALID) return fail_after_output(output, "error: invalid JSON\n", 1);
    if (result == READ_SOURCE_ERROR) return fail_after_output(output, "read error: <stdin>\n", 2);
    if (!output.flush()) fail_write();
    return 0;
}

} // namespace jflat
