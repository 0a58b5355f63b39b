// The standard streams on POSIX systems: plain read(2) and write(2), with
// interrupted calls retried and poll(2) for descriptors that the caller
// left non-blocking.
#include "platform/platform.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace jflat {

namespace {

// A descriptor left non-blocking by whoever started us (its flag is shared
// with them, so it is not ours to clear): wait until it is ready instead of
// taking its state for an error. False if even the wait failed.
bool wait_until_ready(int stream, short events) {
    struct pollfd ready = {stream, events, 0};
    return poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

} // namespace

std::ptrdiff_t read_stream(int stream, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        // read() returns whatever has arrived, so a live pipe is handed
        // over as it is written.
        ssize_t got = ::read(stream, buffer, capacity);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (would_block(errno) && wait_until_ready(stream, POLLIN)) continue;
        return -1;
    }
}

bool write_stream(int stream, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t done = ::write(stream, bytes, length);
        if (done < 0) {
            if (errno == EINTR) continue;
            if (would_block(errno) && wait_until_ready(stream, POLLOUT)) continue;
            return false;
        }
        bytes += done;
        length -= static_cast<std::size_t>(done);
    }
    return true;
}

void write_message(const char* text, std::size_t length) {
    // Messages are short: one write, whose failure is ignored anyway.
    ssize_t ignored = ::write(STANDARD_ERROR, text, length);
    (void)ignored;
}

bool is_terminal(int stream) { return isatty(stream) != 0; }

} // namespace jflat
