/*
 * Passes assembled output on, to the sink or through an exchange that supplies the next block;
 * after a failure, what is buffered is discarded instead.
 */
#include "common/output_buffer.h"

namespace jflat {

void OutputBuffer::write_out_block() {
    std::size_t used = mark();
    if (used && !failed_) {
        if (!exchange_.exchange) {
            if (!sink_.write(sink_.context, data_, used)) failed_ = true;
        } else if (char* next = exchange_.exchange(exchange_.context, data_, used)) {
            data_ = next;
            end_ = next + OUTPUT_BLOCK_SIZE;
        } else {
            failed_ = true;
        }
    }
    // Emptied even after a failure, so that writers still find room.
    next_ = data_;
}

void OutputBuffer::write_out_before(std::size_t mark) {
    std::size_t held = this->mark() - mark;
    const char* kept = data_ + mark; // an exchange leaves it where it is
    drop_after(mark);
    write_out_block();
    // Without an exchange both ranges lie in one block and may overlap: of 100 bytes with mark 30,
    // 70 move down by 30.
    std::memmove(data_, kept, held);
    next_ = data_ + held;
}

void OutputBuffer::write_in_blocks(const char* bytes, std::size_t count) {
    while (count > 0) {
        if (room() == 0) write_out_block();
        std::size_t take = count < room() ? count : room();
        std::memcpy(next_, bytes, take);
        next_ += take;
        bytes += take;
        count -= take;
    }
}

} // namespace jflat
