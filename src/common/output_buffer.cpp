#include "common/output_buffer.h"

namespace jflat {

void OutputBuffer::write_out_block() {
    if (used_ && !failed_) {
        if (!exchange_.exchange) {
            if (!sink_.write(sink_.context, data_, used_)) failed_ = true;
        } else if (char* next = exchange_.exchange(exchange_.context, data_, used_)) {
            data_ = next;
        } else {
            failed_ = true;
        }
    }
    used_ = 0;
}

void OutputBuffer::write_out_before(std::size_t mark) {
    std::size_t held = used_ - mark;
    const char* kept = data_ + mark; // an exchange leaves it where it is
    used_ = mark;
    write_out_block();
    std::memmove(data_, kept, held);
    used_ = held;
}

void OutputBuffer::write_in_blocks(const char* bytes, std::size_t count) {
    while (count > 0) {
        if (room() == 0) write_out_block();
        std::size_t take = count < room() ? count : room();
        std::memcpy(data_ + used_, bytes, take);
        used_ += take;
        bytes += take;
        count -= take;
    }
}

} // namespace jflat
