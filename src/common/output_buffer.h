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
        data_ = first;
    }

    // Room for count bytes (at most OUTPUT_BLOCK_SIZE) at the returned
    // pointer, to be followed by commit().
    char* reserve(std::size_t count) {
        if (room() < count) write_out_block();
        return next();
    }
    // Keeps what was written from the last reservation up to end.
    void commit(char* end) { used_ = static_cast<std::size_t>(end - data_); }

    // The room left in the block and where it begins, for writers that
    // decide for themselves what to do when it is too small.
    std::size_t room() const { return OUTPUT_BLOCK_SIZE - used_; }
    char* next() { return data_ + used_; }

    void put(char c) {
        if (used_ == OUTPUT_BLOCK_SIZE) write_out_block();
        data_[used_++] = c;
    }
    void write(const char* bytes, std::size_t count) {
        if (room() >= count) {
            std::memcpy(data_ + used_, bytes, count);
            used_ += count;
        } else {
            write_in_blocks(bytes, count);
        }
    }

    // How much the block holds, from its start, and a return to an earlier
    // such point: output can be taken back while it has not left the block.
    const char* start() const { return data_; }
    std::size_t mark() const { return used_; }
    void drop_after(std::size_t mark) { used_ = mark; }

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

    std::size_t used_ = 0;
    bool failed_ = false;
    char* data_ = own_;
    OutputSink sink_;
    BlockExchange exchange_ = {nullptr, nullptr};
    char own_[OUTPUT_BLOCK_SIZE + OUTPUT_SLACK];
};

} // namespace jflat

#endif
