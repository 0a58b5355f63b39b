// The program's story: options, one pass of the reader, the outcome.
#include "cli/options.h"
#include "output/output.h"
#include "platform/platform.h"
#include "reader/reader.h"

namespace jflat {

int run(int argc, char** argv) {
    scan_options(argc, argv);
    // On a terminal each record is shown as soon as it is complete.
    if (is_terminal(STANDARD_OUTPUT)) flush_each_record = true;

    const ByteMap* map = prepare_output();

    FdSource input;
    input.fd = STANDARD_INPUT;
    int result = read_json(print_record, input.source(), default_allocator(), map);

    if (result == READ_NO_MEMORY) return fail_after_output("error: cannot allocate enough memory\n", 2);
    if (result == READ_INVALID) return fail_after_output("error: invalid JSON\n", 1);
    if (input.error) return fail_after_output("read error: <stdin>\n", 2);
    if (!flush_output()) fail_write();
    return 0;
}

} // namespace jflat
