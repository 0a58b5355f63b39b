#include "parallel/ordered_output.h"

namespace jflat {

OrderedOutput::OrderedOutput(const OutputSink& sink, std::size_t share, const Allocator& allocator)
    : sink_(sink), blocks_per_piece_(share / OUTPUT_BLOCK_SIZE + (share % OUTPUT_BLOCK_SIZE != 0)),
      allocator_(allocator) {
    if (blocks_per_piece_ == 0) blocks_per_piece_ = 1;
}

void OrderedOutput::join(PieceOutput& piece, std::size_t number) {
    piece.owner = this;
    piece.number = number;
    piece.filled = 0;
    piece.straight = false;
    piece.released = 0;
}

void OrderedOutput::make_head(std::size_t number) {
    Locked lock(mutex_);
    head_ = number;
    changed_.notify_all();
}

// Block i of piece, taken when first needed.
char* OrderedOutput::block(PieceOutput& piece, std::size_t i) {
    if (!piece.blocks) {
        void* array = allocator_.reallocate(allocator_.context, nullptr, blocks_per_piece_ * sizeof(OutputBlock));
        if (!array) return nullptr;
        piece.blocks = static_cast<OutputBlock*>(array);
        for (std::size_t b = 0; b < blocks_per_piece_; ++b) new (piece.blocks + b) OutputBlock();
    }
    OutputBlock& b = piece.blocks[i];
    if (!b.bytes)
        b.bytes = static_cast<char*>(allocator_.reallocate(allocator_.context, nullptr, OUTPUT_BLOCK_SIZE + OUTPUT_SLACK));
    return b.bytes;
}

char* OrderedOutput::first_block(PieceOutput& piece) { return block(piece, 0); }

BlockExchange OrderedOutput::exchange(PieceOutput& piece) { return {take_full, &piece}; }

bool OrderedOutput::pass_on(const char* bytes, std::size_t length) {
    if (failed_) return false;
    if (!sink_.write(sink_.context, bytes, length)) failed_ = true;
    return !failed_;
}

bool OrderedOutput::write_blocks(PieceOutput& piece) {
    bool ok = true;
    for (std::size_t i = 0; i < piece.filled; ++i) {
        if (piece.blocks[i].used) ok = pass_on(piece.blocks[i].bytes, piece.blocks[i].used) && ok;
        piece.released += piece.blocks[i].used;
    }
    piece.filled = 0;
    return ok;
}

char* OrderedOutput::take_full(void* context, char* full, std::size_t used) {
    PieceOutput& piece = *static_cast<PieceOutput*>(context);
    OrderedOutput& o = *piece.owner;
    if (piece.straight) {
        piece.released += used;
        return o.pass_on(full, used) ? full : nullptr;
    }
    piece.blocks[piece.filled++].used = used;
    if (piece.filled < o.blocks_per_piece_)
        if (char* next = o.block(piece, piece.filled)) return next;
    // Outgrown (or memory refused): write straight through once every
    // piece before this one is out, and go on in its first block.
    {
        Locked lock(o.mutex_);
        while (o.head_ != piece.number && !o.abandoned_) o.changed_.wait(lock);
        if (o.abandoned_) return nullptr;
    }
    piece.straight = true;
    return o.write_blocks(piece) ? piece.blocks[0].bytes : nullptr;
}

bool OrderedOutput::end_piece(PieceOutput& piece, std::size_t used) {
    if (piece.straight) {
        piece.released += used;
        return used == 0 || pass_on(piece.blocks[0].bytes, used);
    }
    piece.blocks[piece.filled].used = used;
    if (used) ++piece.filled;
    return true;
}

void OrderedOutput::write_out(PieceOutput& piece) { write_blocks(piece); }

void OrderedOutput::abandon_rest() {
    Locked lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
}

void OrderedOutput::release(PieceOutput& piece) {
    if (!piece.blocks) return;
    for (std::size_t i = 0; i < blocks_per_piece_; ++i)
        if (piece.blocks[i].bytes) allocator_.release(allocator_.context, piece.blocks[i].bytes);
    allocator_.release(allocator_.context, piece.blocks);
    piece.blocks = nullptr;
}

} // namespace jflat
