#include "parallel/ordered_output.h"

namespace jflat {

OrderedOutput::OrderedOutput(const OutputSink& sink, std::size_t share, const Allocator& allocator)
    : sink_(sink), share_(share < OUTPUT_BLOCK_SIZE ? OUTPUT_BLOCK_SIZE : share), allocator_(allocator) {}

void OrderedOutput::join(PieceOutput& piece, std::size_t number) {
    piece.owner = this;
    piece.number = number;
    piece.used = 0;
    piece.straight = false;
    piece.released = 0;
}

void OrderedOutput::make_head(std::size_t number) {
    Locked lock(mutex_);
    head_ = number;
    changed_.wake_all();
}

OrderedOutput::~OrderedOutput() {
    if (shares_) allocator_.release(allocator_.context, shares_);
    if (free_) allocator_.release(allocator_.context, free_);
}

// A block may start anywhere in a share up to share_, with its room and
// slack after it.
bool OrderedOutput::hold_shares(std::size_t count) {
    if (count > SIZE_MAX / share_stride()) return false;
    free_ = static_cast<std::size_t*>(allocator_.reallocate(allocator_.context, nullptr, count * sizeof *free_));
    if (!free_) return false;
    // Share 0 on top, then 1, and so on.
    for (free_count_ = 0; free_count_ < count; ++free_count_) free_[free_count_] = count - 1 - free_count_;
    shares_ = static_cast<char*>(allocator_.reallocate(allocator_.context, nullptr, count * share_stride()));
    return shares_ != nullptr;
}

BlockExchange OrderedOutput::exchange(PieceOutput& piece) { return {take_full, &piece}; }

bool OrderedOutput::pass_on(const char* bytes, std::size_t length) {
    if (failed_) return false;
    if (!sink_.write(sink_.context, bytes, length)) failed_ = true;
    return !failed_;
}

bool OrderedOutput::write_held(PieceOutput& piece) {
    bool ok = piece.used == 0 || pass_on(piece.bytes, piece.used);
    piece.released += piece.used;
    piece.used = 0;
    return ok;
}

// A full block of a piece: the next starts just after its bytes.
char* OrderedOutput::take_full(void* context, char* full, std::size_t used) {
    PieceOutput& piece = *static_cast<PieceOutput*>(context);
    OrderedOutput& o = *piece.owner;
    if (piece.straight) {
        piece.released += used;
        return o.pass_on(full, used) ? full : nullptr;
    }
    piece.used += used;
    if (piece.used <= o.share_) return piece.bytes + piece.used;
    // Outgrown: write straight through once every piece before this one
    // is out, and go on from the start of the share.
    {
        Locked lock(o.mutex_);
        while (o.head_ != piece.number && !o.abandoned_) lock.wait(o.changed_);
        if (o.abandoned_) return nullptr;
    }
    piece.straight = true;
    return o.write_held(piece) ? piece.bytes : nullptr;
}

bool OrderedOutput::end_piece(PieceOutput& piece, std::size_t used) {
    if (piece.straight) {
        piece.released += used;
        return used == 0 || pass_on(piece.bytes, used);
    }
    piece.used += used;
    return true;
}

void OrderedOutput::write_out(PieceOutput& piece) { write_held(piece); }

void OrderedOutput::abandon_rest() {
    Locked lock(mutex_);
    abandoned_ = true;
    changed_.wake_all();
}

} // namespace jflat
