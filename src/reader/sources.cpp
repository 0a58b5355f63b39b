// The two input sources: a file descriptor and a block of memory.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "reader/reader.h"

namespace jflat {

namespace {

std::size_t read_fd(void* context, unsigned char* buffer, std::size_t capacity) {
    FdSource& source = *static_cast<FdSource*>(context);
    for (;;) {
        // read() returns whatever has arrived, so a live pipe is handed
        // over as it is written.
        ssize_t got = ::read(source.fd, buffer, capacity);
        if (got > 0) return static_cast<std::size_t>(got);
        if (got == 0) return 0;
        if (errno == EINTR) continue;
        // A descriptor left non-blocking by whoever started us: wait for
        // input instead of taking its absence for an error.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            struct pollfd ready = {source.fd, POLLIN, 0};
            if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        }
        source.error = true;
        return 0;
    }
}

std::size_t read_memory(void* context, unsigned char* buffer, std::size_t capacity) {
    MemorySource& source = *static_cast<MemorySource*>(context);
    std::size_t left = source.size - source.position;
    std::size_t take = left < capacity ? left : capacity;
    if (source.chunk && take > source.chunk) take = source.chunk;
    if (take) std::memcpy(buffer, source.data + source.position, take);
    source.position += take;
    return take;
}

} // namespace

InputSource FdSource::source() { return {read_fd, this}; }
InputSource MemorySource::source() { return {read_memory, this}; }

} // namespace jflat
