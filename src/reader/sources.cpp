// The two input sources: a file descriptor and a block of memory.
#include <cstring>

#include "platform/platform.h"
#include "reader/reader.h"

namespace jflat {

namespace {

std::size_t read_fd(void* context, unsigned char* buffer, std::size_t capacity) {
    FdSource& source = *static_cast<FdSource*>(context);
    std::ptrdiff_t got = read_stream(source.fd, buffer, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A failed read returns 0, as a read of no bytes does; only this flag tells them apart.
    source.error = true;
    return 0;
}

std::size_t read_memory(void* context, unsigned char* buffer, std::size_t capacity) {
    MemorySource& source = *static_cast<MemorySource*>(context);
    std::size_t left = source.size - source.position;
    std::size_t take = left < capacity ? left : capacity;
    // A chunk of 0 sets no limit. Ten bytes with chunk 4 and capacity 8 come as 4, 4, 2, then 0.
    if (source.chunk && take > source.chunk) take = source.chunk;
    if (take) std::memcpy(buffer, source.data + source.position, take);
    source.position += take;
    return take;
}

} // namespace

// The result points to this object, which must outlive it and stay in place.
InputSource FdSource::source() { return {read_fd, this}; }
InputSource MemorySource::source() { return {read_memory, this}; }

} // namespace jflat
