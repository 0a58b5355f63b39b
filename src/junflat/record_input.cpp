// Refilling and growing the record block.
#include "junflat/record_input.h"

#include <cstring>

namespace jflat {

namespace {

// Large enough that a read takes whatever a pipe holds at once.
constexpr std::size_t FIRST_BLOCK = 128 * 1024;

// Makes room for more bytes after end: a block at first, then twice the
// block when it is full of one record. Bytes never read are zeroed, so that
// loads past a record's end see defined bytes.
bool make_room(RecordInput& input) {
    std::size_t usable = input.allocated ? input.allocated - RECORD_READABLE_AHEAD : 0;
    if (input.end < usable) return true;
    std::size_t before = input.allocated;
    std::size_t extra = before ? 1 : FIRST_BLOCK;
    if (ensure_capacity(input.block, input.allocated, before, extra, *input.allocator) != 0) return false;
    std::memset(input.block + before, 0, input.allocated - before);
    return true;
}

} // namespace

RecordInput make_record_input(const InputSource& source, const Allocator& allocator, unsigned char separator) {
    RecordInput input;
    input.source = source;
    input.allocator = &allocator;
    input.separator = separator;
    return input;
}

void release_record_input(RecordInput& input) {
    if (input.block) input.allocator->release(input.allocator->context, input.block);
    input.block = nullptr;
    input.allocated = input.start = input.end = 0;
}

// No separator lies between start and end: the record there is completed
// by reads, or is the last one.
int next_record_slow(RecordInput& input, const char*& record, std::size_t& length) {
    for (;;) {
        if (input.ended) {
            if (input.start == input.end || input.read_failed) return RECORD_END;
            record = input.block + input.start;
            length = input.end - input.start;
            input.start = input.end;
            return RECORD_READY;
        }
        if (input.start > 0) {
            std::memmove(input.block, input.block + input.start, input.end - input.start);
            input.moved_out += input.start;
            input.end -= input.start;
            input.start = 0;
        }
        if (!make_room(input)) return RECORD_NO_MEMORY;
        std::size_t room = input.allocated - RECORD_READABLE_AHEAD - input.end;
        std::ptrdiff_t got = input.source.read(input.source.context,
                                               reinterpret_cast<unsigned char*>(input.block + input.end), room);
        // More than was asked for is no count to trust: a read error.
        if (got <= 0 || static_cast<std::size_t>(got) > room) {
            input.ended = true;
            input.read_failed = got != 0;
            continue;
        }
        const char* fresh = input.block + input.end;
        input.end += static_cast<std::size_t>(got);
        const void* found = std::memchr(fresh, input.separator, static_cast<std::size_t>(got));
        if (found) {
            record = input.block;
            length = static_cast<std::size_t>(static_cast<const char*>(found) - input.block);
            input.start = length + 1;
            return RECORD_READY;
        }
    }
}

} // namespace jflat
