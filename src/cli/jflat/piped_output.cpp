/*
 * Holds output in one heap buffer that the write and read callbacks share through their context
 * pointer. Gathering flushes when the next block would not fit, and reading flushes first when
 * input is not ready. After a failed write nothing more is written. The destructor releases the
 * buffer without flushing, so the owner must call flush() last.
 */
#include "cli/jflat/piped_output.h"

#include <cstring>

#include "platform/platform.h"

namespace jflat {

PipedOutput::PipedOutput(const Allocator& allocator)
    : allocator_(allocator), bytes_(static_cast<char*>(allocator.reallocate(allocator.context, nullptr, GATHERED_SIZE))) {}

PipedOutput::~PipedOutput() {
    if (bytes_) allocator_.release(allocator_.context, bytes_);
}

bool PipedOutput::flush() {
    if (used_ && !failed_ && !write_stream(STANDARD_OUTPUT, bytes_, used_)) failed_ = true;
    used_ = 0;
    return !failed_;
}

bool PipedOutput::gather(void* context, const char* bytes, std::size_t length) noexcept {
    PipedOutput& out = *static_cast<PipedOutput*>(context);
    if (!out.bytes_) return write_stream(STANDARD_OUTPUT, bytes, length);
    // Subtracting avoids overflow for a huge length: with 262000 bytes held, 144 more fit exactly,
    // while 145 flush first.
    if (length > GATHERED_SIZE - out.used_ && !out.flush()) return false;
    if (length > GATHERED_SIZE) {
        // The flush above has already emptied the buffer, so writing directly keeps the bytes in
        // order.
        if (!write_stream(STANDARD_OUTPUT, bytes, length)) out.failed_ = true;
    } else {
        std::memcpy(out.bytes_ + out.used_, bytes, length);
        out.used_ += length;
    }
    return !out.failed_;
}

std::ptrdiff_t PipedOutput::read_input(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
    PipedOutput& out = *static_cast<PipedOutput*>(context);
    // A failed write shows at the next block handed over, or at the end:
    // the flattener's own block is in between, and stops the reading.
    if (out.used_ && !input_ready(STANDARD_INPUT)) out.flush();
    return read_stream(STANDARD_INPUT, buffer, capacity);
}

} // namespace jflat
