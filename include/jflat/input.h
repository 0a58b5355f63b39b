// Where the bytes come from: an InputSource, and the two that the library
// provides.
#ifndef JFLAT_API_INPUT_H
#define JFLAT_API_INPUT_H

#include <cstddef>

namespace jflat {

// read() stores up to capacity bytes at buffer and returns how many it
// stored: 0 at the end of input, -1 after a read error. Either ends the
// input: read() is not called again. It should return as soon as some bytes
// are there rather than wait to fill the buffer. A count above capacity is
// a failure of the source, as -1 is. It must return normally (noexcept,
// no unwinding through the library).
struct InputSource {
    std::ptrdiff_t (*read)(void* context, unsigned char* buffer, std::size_t capacity) noexcept;
    void* context;
};

// A file descriptor as an InputSource, read as it is (no text translation)
// and waited on if it was left non-blocking. The InputSource points to the
// FdSource, which must outlive it.
struct FdSource {
    int fd = 0;
    InputSource source();
};

// Bytes in memory as an InputSource, at most chunk bytes per read (0: as
// many as fit); position counts the bytes handed over. The InputSource
// points to the MemorySource, which must outlive it.
struct MemorySource {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t chunk = 0;
    std::size_t position = 0;
    InputSource source();
};

} // namespace jflat

#endif
