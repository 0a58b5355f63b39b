// The standard streams on POSIX systems: plain read(2) and write(2), with
// interrupted calls retried and poll(2) for descriptors that the caller
// left non-blocking.
#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

bool is_pipe(int stream) {
    struct stat status;
    return fstat(stream, &status) == 0 && S_ISFIFO(status.st_mode);
}

bool input_ready(int stream) {
    struct pollfd ready = {stream, POLLIN, 0};
    // Hang-up and errors count: the read that follows returns at once.
    return poll(&ready, 1, 0) != 0;
}

void enlarge_pipe(int stream) {
#if defined(F_GETPIPE_SZ) && defined(F_SETPIPE_SZ)
    // 1 MiB is what an unprivileged process may ask for by default; where
    // the limit is lower, a smaller step may still be allowed. A pipe that
    // is already as large is left alone: the other side may have made it so.
    constexpr int LARGE_PIPE = 1 << 20;
    int size = fcntl(stream, F_GETPIPE_SZ);
    if (size < 0) return; // not a pipe
    for (int wanted = LARGE_PIPE; wanted > size; wanted /= 2)
        if (fcntl(stream, F_SETPIPE_SZ, wanted) >= 0) return;
#else
    (void)stream;
#endif
}

bool is_terminal(int stream) { return isatty(stream) != 0; }

} // namespace jflat
