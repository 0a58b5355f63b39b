#include "parallel/positioned_file.h"

#include "platform/platform.h"

namespace jflat {

namespace {

std::ptrdiff_t lend_or_read_block(void* context, unsigned char* buffer, std::size_t capacity,
                                  const unsigned char** lent) {
    BlockSource& s = *static_cast<BlockSource*>(context);
    std::uint64_t block_rest = capacity - (s.position - s.origin) % capacity;
    std::uint64_t want = block_rest;
    if (s.bounded) {
        if (s.position >= s.limit) return 0;
        if (s.limit - s.position < want) want = s.limit - s.position;
    }
    if (lent && s.held.find) {
        // Held whole: its read would have found every byte of it there.
        if (const unsigned char* bytes = s.held.find(s.held.context, s.position, static_cast<std::size_t>(block_rest))) {
            *lent = bytes;
            s.position += want;
            return static_cast<std::ptrdiff_t>(want);
        }
    }
    // The whole rest of the block is read even when less is wanted: reading
    // in order would read it, and fail where any of it fails.
    std::ptrdiff_t got = s.file->read_at(s.file->context, s.position, buffer, static_cast<std::size_t>(block_rest));
    if (got < 0 || (s.bounded && static_cast<std::uint64_t>(got) < want)) return -1;
    // Reading in order asks for a whole block from where a read stopped
    // short: the next request is the same here.
    if (static_cast<std::uint64_t>(got) < block_rest) s.origin = s.position + static_cast<std::uint64_t>(got);
    if (static_cast<std::uint64_t>(got) > want) got = static_cast<std::ptrdiff_t>(want);
    s.position += static_cast<std::uint64_t>(got);
    return got;
}

std::ptrdiff_t read_block(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
    return lend_or_read_block(context, buffer, capacity, nullptr);
}

std::ptrdiff_t read_fd_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
    return read_at(static_cast<FdFile*>(context)->fd, offset, buffer, capacity);
}

} // namespace

PositionedFile FdFile::file() { return {read_fd_at, this}; }

InputSource BlockSource::source() { return {read_block, this}; }

LendingSource BlockSource::lending_source() { return {lend_or_read_block, this}; }

} // namespace jflat
