// The output block buffer of both programs: output is assembled here and
// handed to its sink in large blocks. Writers reserve room, write into it
// and commit what they wrote; a failed write to the sink is remembered and
// no later block is handed over.
#ifndef JFLAT_COMMON_OUTPUT_BUFFER_H
#define JFLAT_COMMON_OUTPUT_BUFFER_H

#include <cstddef>
#include <cstring>

#include "jflat/output.h"

namespace jflat {

constexpr std::size_t OUTPUT_BLOCK_SIZE = 64 * 1024;
// Writers may store a whole vector, or a short fixed-size copy, beyond what
// they reserved.
constexpr std::size_t OUTPUT_SLACK = 64;

// Where full blocks may go instead of to a sink: exchange takes the block
// (used bytes of it, which stay where they are) and returns the empty one
// to go on in, of OUTPUT_BLOCK_SIZE + OUTPUT_SLACK bytes; or nullptr to
// refuse it, as a failed sink does.
struct BlockExchange {
    char* (*exchange)(void* context, char* full, std::size_t used);
    void* context;
};

class OutputBuffer {
public:
    explicit OutputBuffer(const OutputSink& sink) : sink_(sink) {}
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    // From here on, output goes into first and the blocks that exchange
    // gives, and full blocks to it, without a copy. Called before any write.
    void exchange_blocks(const BlockExchange& exchange, char* first) {
        exchange_ = exchange;
        data_ = next_ = first;
        end_ = first + OUTPUT_BLOCK_SIZE;
    }

    // Room for count bytes (at most OUTPUT_BLOCK_SIZE) at the returned
    // pointer, to be followed by commit().
    char* reserve(std::size_t count) {
        if (room() < count) write_out_block();
        return next_;
    }
    // Keeps what was written from the last reservation up to end.
    void commit(char* end) { next_ = end; }

    // The room left in the block and where it begins, for writers that
    // decide for themselves what to do when it is too small.
    std::size_t room() const { return static_cast<std::size_t>(end_ - next_); }
    char* next() { return next_; }

    void put(char c) {
        if (next_ == end_) write_out_block();
        *next_++ = c;
    }
    void write(const char* bytes, std::size_t count) {
        if (room() >= count) {
            std::memcpy(next_, bytes, count);
            next_ += count;
        } else {
            write_in_blocks(bytes, count);
        }
    }

    // How much the block holds, from its start, and a return to an earlier
    // such point: output can be taken back while it has not left the block.
    const char* start() const { return data_; }
    std::size_t mark() const { return static_cast<std::size_t>(next_ - data_); }
    void drop_after(std::size_t mark) { next_ = data_ + mark; }

    // Hands the block to the sink and empties it.
    void write_out_block();
    // Hands the block up to mark to the sink, and moves what follows to the
    // front: output that must not leave yet stays.
    void write_out_before(std::size_t mark);
    // Writes out everything buffered. Returns false if this or any earlier
    // write failed.
    bool flush() {
        write_out_block();
        return !failed_;
    }
    // Whether a write to the sink has failed.
    bool failed() const { return failed_; }

private:
    void write_in_blocks(const char* bytes, std::size_t count);

    // The block: its own, or one an exchange gave.
    char* data_ = own_;
    // Where the next byte goes: a pointer, not a count, so that a writer
    // that keeps it in a register stores it back as it is.
    char* next_ = data_;
    char* end_ = data_ + OUTPUT_BLOCK_SIZE;
    bool failed_ = false;
    OutputSink sink_;
    BlockExchange exchange_ = {nullptr, nullptr};
    char own_[OUTPUT_BLOCK_SIZE + OUTPUT_SLACK];
};

} // namespace jflat

#endif
