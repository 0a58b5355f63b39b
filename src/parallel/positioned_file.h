// A file read by position, and the input source that reads a stretch of it
// in the blocks that reading it in order would take.
#ifndef JFLAT_PARALLEL_POSITIONED_FILE_H
#define JFLAT_PARALLEL_POSITIONED_FILE_H

#include <cstddef>
#include <cstdint>

#include "jflat/input.h"
#include "reader/reader.h"

namespace jflat {

// read_at stores up to capacity bytes from offset and returns the count,
// or -1 after a read error before any byte. Fewer at the end of the file,
// or before a byte it cannot read, as platform/read_at hands them over:
// then a read from there fails. It may be called from several threads at
// once.
struct PositionedFile {
    std::ptrdiff_t (*read_at)(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t capacity);
    void* context;
};

// A descriptor of a regular file as a PositionedFile (platform/read_at).
// The PositionedFile points to the FdFile, which must outlive it.
struct FdFile {
    int fd = 0;
    PositionedFile file();
};

// Reads the file from position, in blocks that end where those of a reading
// in order from origin end (every capacity bytes of the reader's requests
// from origin): so the reading ends at the block in order would end at.
// Up to limit when bounded, where it ends, and where a file that has become
// shorter, or a read that fails or stops short before it, reads as an
// error; else up to the end of the file. Every read covers the rest of its
// block, as reading in order does, so that it fails wherever that would;
// after a read that stops short (the end of the file, a byte it cannot
// read), the blocks start where it stopped, as those of reading in order
// then do.
//
// With held, a block that the file's bytes already read in memory hold
// whole (as its read would have read them) is lent from there instead:
// find returns where the count bytes from offset lie, with LENT_SLACK
// readable bytes after them, or nullptr.
struct HeldBytes {
    const unsigned char* (*find)(const void* context, std::uint64_t offset, std::size_t count);
    const void* context;
};

struct BlockSource {
    const PositionedFile* file;
    std::uint64_t origin;
    std::uint64_t position;
    bool bounded;
    std::uint64_t limit;
    HeldBytes held = {nullptr, nullptr};
    InputSource source();
    LendingSource lending_source();
};

} // namespace jflat

#endif
