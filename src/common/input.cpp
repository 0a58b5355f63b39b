// The two input sources: a file descriptor and a block of memory.
#include "jflat/input.h"

#include <cstring>

#include "platform/platform.h"

namespace jflat {

namespace {

std::ptrdiff_t read_fd(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
    return read_stream(static_cast<FdSource*>(context)->fd, buffer, capacity);
}

std::ptrdiff_t read_memory(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
    MemorySource& source = *static_cast<MemorySource*>(context);
    std::size_t left = source.size - source.position;
    std::size_t take = left < capacity ? left : capacity;
    // A chunk of 0 sets no cap. With 10 bytes left, capacity 8 and chunk 3, successive reads
    // return 3, 3, 3, 1 and then 0, which marks the end.
    if (source.chunk && take > source.chunk) take = source.chunk;
    if (take) std::memcpy(buffer, source.data + source.position, take);
    source.position += take;
    return static_cast<std::ptrdiff_t>(take);
}

} // namespace

// The returned source keeps a pointer to this object, which must therefore outlive it.
InputSource FdSource::source() { return {read_fd, this}; }
// Reads advance position in this object, so sources made from it continue from one another.
InputSource MemorySource::source() { return {read_memory, this}; }

} // namespace jflat
