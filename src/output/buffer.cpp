/*
 * Collects output in one block shared by the whole program, handing it to the sink when it fills
 * or is flushed; a failure sticks until set_output_sink.
 */
#include "output/buffer.h"

#include "platform/platform.h"

namespace jflat {

OutputBuffer output_buffer = {0, false, write_standard_output, {}};

void write_out_block() {
    if (output_buffer.used && !output_buffer.failed &&
        !output_buffer.sink(output_buffer.data, output_buffer.used))
        output_buffer.failed = true;
    // Emptied even after a failure, so writers still find room; their later bytes are dropped.
    output_buffer.used = 0;
}

void write_output_slow(const char* bytes, std::size_t count) {
    while (count > 0) {
        std::size_t room = OUTPUT_BLOCK_SIZE - output_buffer.used;
        if (room == 0) {
            write_out_block();
            room = OUTPUT_BLOCK_SIZE;
        }
        // With 10 bytes of room, 70000 go as 10, then 65536, and 4454 stay in the block.
        std::size_t take = count < room ? count : room;
        std::memcpy(output_buffer.data + output_buffer.used, bytes, take);
        output_buffer.used += take;
        bytes += take;
        count -= take;
    }
}

bool flush_output() {
    write_out_block();
    return !output_buffer.failed;
}

bool output_error() { return output_buffer.failed; }

int fail_after_output(const char* message, int status) {
    flush_output();
    write_message(message);
    return status;
}

void set_output_sink(OutputSink sink) {
    output_buffer.sink = sink ? sink : write_standard_output;
    // Bytes not yet flushed are discarded, so flush first to keep them.
    output_buffer.used = 0;
    output_buffer.failed = false;
}

} // namespace jflat
