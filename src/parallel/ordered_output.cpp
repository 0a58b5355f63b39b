#include "parallel/ordered_output.h"

#include <cstring>

namespace jflat {

namespace {

bool write_piece(void* piece, const char* bytes, std::size_t length) {
    PieceOutput& p = *static_cast<PieceOutput*>(piece);
    return p.owner->piece_write(p, bytes, length);
}

} // namespace

OutputSink PieceOutput::sink() { return {write_piece, this}; }

void OrderedOutput::begin_round() {
    Locked lock(mutex_);
    head_ = SIZE_MAX; // none until the writer names one
    abandoned_ = false;
}

// The buffer stays from round to round: growing it anew each time would
// copy and fault in its pages again.
void OrderedOutput::join(PieceOutput& piece, std::size_t number) {
    piece.owner = this;
    piece.number = number;
    piece.used = 0;
    piece.straight = false;
    piece.released = 0;
    piece.done = false;
}

bool OrderedOutput::pass_on(const char* bytes, std::size_t length) {
    if (failed_) return false;
    if (!sink_.write(sink_.context, bytes, length)) failed_ = true;
    return !failed_;
}

bool OrderedOutput::piece_write(PieceOutput& piece, const char* bytes, std::size_t length) {
    if (piece.straight) {
        piece.released += length;
        return pass_on(bytes, length);
    }
    if (piece.used + length <= share_) {
        void* block = piece.bytes;
        if (piece.used + length <= piece.capacity ||
            grow_block(block, piece.capacity, piece.used + length, SIZE_MAX / 2, allocator_)) {
            piece.bytes = static_cast<char*>(block);
            std::memcpy(piece.bytes + piece.used, bytes, length);
            piece.used += length;
            return true;
        }
    }
    // Outgrown (or memory refused): write straight through once every
    // piece before this one is out.
    {
        Locked lock(mutex_);
        while (head_ != piece.number && !abandoned_) changed_.wait(lock);
        if (abandoned_) return false;
    }
    piece.straight = true;
    bool ok = true;
    if (piece.used) ok = pass_on(piece.bytes, piece.used);
    piece.released += piece.used;
    piece.used = 0;
    piece.released += length;
    return ok && pass_on(bytes, length);
}

void OrderedOutput::finish(PieceOutput& piece) {
    Locked lock(mutex_);
    piece.done = true;
    changed_.notify_all();
}

void OrderedOutput::await_head(PieceOutput& piece) {
    Locked lock(mutex_);
    head_ = piece.number;
    changed_.notify_all();
    while (!piece.done) changed_.wait(lock);
}

void OrderedOutput::write_out(PieceOutput& piece) {
    if (piece.used) pass_on(piece.bytes, piece.used);
    piece.released += piece.used;
    piece.used = 0;
}

void OrderedOutput::abandon_rest() {
    Locked lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
}

void OrderedOutput::release(PieceOutput& piece) {
    if (piece.bytes) allocator_.release(allocator_.context, piece.bytes);
    piece.bytes = nullptr;
    piece.capacity = 0;
}

} // namespace jflat
