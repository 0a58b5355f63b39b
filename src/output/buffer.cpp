#include "output/buffer.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace jflat {

namespace {

bool write_to_stdout(const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t done = ::write(STDOUT_FILENO, bytes, length);
        if (done < 0) {
            if (errno == EINTR) continue;
            // Non-blocking output: wait until it takes more.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
                if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return false;
        }
        bytes += done;
        length -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

OutputBuffer output_buffer = {0, false, write_to_stdout, {}};

void write_out_block() {
    if (output_buffer.used && !output_buffer.failed &&
        !output_buffer.sink(output_buffer.data, output_buffer.used))
        output_buffer.failed = true;
    output_buffer.used = 0;
}

void write_output_slow(const char* bytes, std::size_t count) {
    while (count > 0) {
        std::size_t room = OUTPUT_BLOCK_SIZE - output_buffer.used;
        if (room == 0) {
            write_out_block();
            room = OUTPUT_BLOCK_SIZE;
        }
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

void use_output_sink(OutputSink sink) {
    output_buffer.sink = sink ? sink : write_to_stdout;
    output_buffer.used = 0;
    output_buffer.failed = false;
}

} // namespace jflat
