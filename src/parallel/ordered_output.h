// The records of the pieces of a document, written out in the order of the
// pieces. Each piece's record writer writes straight into a share of its
// own, each of its blocks just after the one before, so that the piece's
// output goes out in one write; a piece whose output outgrows the share
// waits until every piece before it is out, then writes straight through.
// So memory stays bounded by the shares whatever the output of one piece,
// and the bytes written are those of the pieces one after the other.
#ifndef JFLAT_PARALLEL_ORDERED_OUTPUT_H
#define JFLAT_PARALLEL_ORDERED_OUTPUT_H

#include "parallel/sync.h"
#include <cstddef>
#include <cstdint>

#include "common/allocator.h"
#include "common/output_buffer.h"
#include "jflat/output.h"

namespace jflat {

class OrderedOutput;

// The output of one piece.
struct PieceOutput {
    OrderedOutput* owner = nullptr;
    std::size_t number = 0;
    // Its share, from when it starts to when it is written out. The first
    // `used` bytes hold output.
    char* bytes = nullptr;
    std::size_t used = 0;
    bool straight = false;      // writing straight through, as the head piece
    std::uint64_t released = 0; // bytes of it that went to the sink
};

class OrderedOutput {
public:
    // share: the output a piece may hold (at least a block).
    OrderedOutput(const OutputSink& sink, std::size_t share, const Allocator& allocator);
    ~OrderedOutput();
    OrderedOutput(const OrderedOutput&) = delete;
    OrderedOutput& operator=(const OrderedOutput&) = delete;

    // The shares of count pieces, in one block (false if it is refused).
    // One block: each block given back unmaps its pages, which makes every
    // CPU that ran a thread of this process drop what it caches of them.
    bool hold_shares(std::size_t count);
    // A share to a piece that starts, and back from one written out; never
    // more at once than were held. The share given back last goes out
    // first, so that only as many shares are ever used as pieces hold at
    // once: each page of a share is faulted in when first written, and
    // with many threads faulting at once each fault costs several times
    // as much. Not thread-safe: the caller serialises these two.
    void give_share(PieceOutput& piece) { piece.bytes = shares_ + free_[--free_count_] * share_stride(); }
    void take_back_share(PieceOutput& piece) {
        free_[free_count_++] = static_cast<std::size_t>(piece.bytes - shares_) / share_stride();
        piece.bytes = nullptr;
    }
    // The block of the shares, which it then leaves to the caller to release.
    char* hand_over_shares() {
        char* shares = shares_;
        shares_ = nullptr;
        return shares;
    }

    // The pieces are numbered in order from 0; piece joins as its number.
    void join(PieceOutput& piece, std::size_t number);
    // Every piece before number is out: it may write straight through.
    void make_head(std::size_t number);
    // On a piece's thread: the block its record writer starts in, and the
    // exchange that takes its full ones.
    char* first_block(PieceOutput& piece) { return piece.bytes; }
    BlockExchange exchange(PieceOutput& piece);
    // On a piece's thread when its reader has returned, with the bytes of
    // the block it was writing in: false if they could not be written.
    bool end_piece(PieceOutput& piece, std::size_t used);
    // Writes what a piece that is done holds.
    void write_out(PieceOutput& piece);
    // The pieces after the head are not wanted: those waiting to write give
    // up.
    void abandon_rest();

    // Bytes to the sink. False once any write to it has failed.
    bool pass_on(const char* bytes, std::size_t length);
    bool failed() const { return failed_; }

private:
    static char* take_full(void* piece, char* full, std::size_t used);
    std::size_t share_stride() const { return share_ + OUTPUT_BLOCK_SIZE + OUTPUT_SLACK; }
    bool write_held(PieceOutput& piece);

    OutputSink sink_;
    std::size_t share_; // and room for a block after it
    char* shares_ = nullptr;
    std::size_t* free_ = nullptr; // the numbers of the shares no piece holds
    std::size_t free_count_ = 0;
    const Allocator& allocator_;
    Mutex mutex_;
    Condition changed_;
    std::size_t head_ = 0;
    bool abandoned_ = false;
    bool failed_ = false;
};

} // namespace jflat

#endif
