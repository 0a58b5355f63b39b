// The input side: standard input (any InputSource) cut into records at the
// record separator, a block at a time.
//
// Records are handed over in place, as pointers into the block, so that no
// byte is copied on the way in. A record that runs past the end of the block
// is moved to its start and completed by the next read; the block grows only
// for a record longer than itself. Memory is thus the longest record, never
// the input.
#ifndef JFLAT_JUNFLAT_RECORD_INPUT_H
#define JFLAT_JUNFLAT_RECORD_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/allocator.h"
#include "jflat/input.h"
#include "vectors/vectors.h"

namespace jflat {

// A record can be read for this many bytes past its end, so that its texts
// can be loaded a vector at a time. The bytes there are unspecified.
constexpr std::size_t RECORD_READABLE_AHEAD = VECTOR_BYTES;

enum RecordStatus : int {
    RECORD_READY,
    RECORD_END,       // the input has ended: no more records
    RECORD_NO_MEMORY, // a record did not fit and the block could not grow
};

struct RecordInput {
    InputSource source;
    const Allocator* allocator;
    unsigned char separator;
    char* block = nullptr;
    std::size_t allocated = 0; // bytes of block, RECORD_READABLE_AHEAD of them past the usable end
    std::size_t start = 0;     // the first byte not handed over yet
    std::size_t end = 0;       // bytes read into block
    // The input's bytes moved out before the block's first one: a record's
    // offset in the input is this and its place in the block.
    std::uint64_t moved_out = 0;
    bool ended = false;        // the source has returned 0 or -1
    // The source has failed: the bytes after the last separator are then
    // not a record but a record cut short.
    bool read_failed = false;
};

RecordInput make_record_input(const InputSource& source, const Allocator& allocator, unsigned char separator);
void release_record_input(RecordInput& input);

int next_record_slow(RecordInput& input, const char*& record, std::size_t& length);

// The next record, without its separator: RECORD_READY with record and
// length set, RECORD_END or RECORD_NO_MEMORY. The last record of the input
// may lack its separator. A record stays valid until the next call.
inline int next_record(RecordInput& input, const char*& record, std::size_t& length) {
    std::size_t left = input.end - input.start;
    if (left) {
        const char* from = input.block + input.start;
        const void* found = std::memchr(from, input.separator, left);
        if (found) {
            record = from;
            length = static_cast<std::size_t>(static_cast<const char*>(found) - from);
            input.start += length + 1;
            return RECORD_READY;
        }
    }
    return next_record_slow(input, record, length);
}

} // namespace jflat

#endif
