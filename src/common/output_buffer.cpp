#include "common/output_buffer.h"

namespace jflat {

void OutputBuffer::write_out_block() {
    if (used_ && !failed_ && !sink_.write(sink_.context, data_, used_)) failed_ = true;
    used_ = 0;
}

void OutputBuffer::write_out_before(std::size_t mark) {
    std::size_t held = used_ - mark;
    used_ = mark;
    write_out_block();
    std::memmove(data_, data_ + mark, held);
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
