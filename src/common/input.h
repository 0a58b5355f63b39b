// Where both programs' bytes come from: an InputSource, and the two kinds
// the programs and their tests use.
#ifndef JFLAT_COMMON_INPUT_H
#define JFLAT_COMMON_INPUT_H

#include <cstddef>

namespace jflat {

// read() stores up to capacity bytes at buffer and returns how many it
// stored: 0 at the end of input, -1 after a read error (after which it is
// not called again). It should return as soon as any byte is available
// rather than wait to fill the buffer.
struct InputSource {
    std::ptrdiff_t (*read)(void* context, unsigned char* buffer, std::size_t capacity);
    void* context;
};

// A file descriptor (standard input in the programs) as an InputSource.
struct FdSource {
    int fd = 0;
    InputSource source();
};

// Bytes in memory as an InputSource, handed over at most chunk bytes per
// read (0: as many as fit), so that tests can split a document anywhere.
struct MemorySource {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t chunk = 0;
    std::size_t position = 0;
    InputSource source();
};

} // namespace jflat

#endif
