// The records of the pieces of a document, written out in the order of the
// pieces. Each piece's reader writes into a buffer of its own, up to a
// share; a piece whose output outgrows it waits until every piece before
// it is out, then writes straight through. So memory stays bounded by the
// shares whatever the output of one piece, and the bytes written are
// those of the pieces one after the other.
#ifndef JFLAT_PARALLEL_ORDERED_OUTPUT_H
#define JFLAT_PARALLEL_ORDERED_OUTPUT_H

#include "parallel/sync.h"
#include <cstddef>
#include <cstdint>

#include "common/allocator.h"
#include "jflat/output.h"

namespace jflat {

class OrderedOutput;

// The output of one piece.
struct PieceOutput {
    OrderedOutput* owner = nullptr;
    std::size_t number = 0;
    char* bytes = nullptr;
    std::size_t used = 0;
    std::size_t capacity = 0;
    bool straight = false;      // writing straight through, as the head piece
    std::uint64_t released = 0; // bytes of it that went to the sink
    bool done = false;
    // The sink its record writer writes to.
    OutputSink sink();
};

class OrderedOutput {
public:
    OrderedOutput(const OutputSink& sink, std::size_t share, const Allocator& allocator)
        : sink_(sink), share_(share), allocator_(allocator) {}
    OrderedOutput(const OrderedOutput&) = delete;
    OrderedOutput& operator=(const OrderedOutput&) = delete;

    // A round of pieces, numbered from 0; piece joins it as its number.
    void begin_round();
    void join(PieceOutput& piece, std::size_t number);
    // Called by a piece's thread when its reader has returned.
    void finish(PieceOutput& piece);
    // On the writing thread: makes piece the head and waits until it is
    // done; then write_out writes what it holds.
    void await_head(PieceOutput& piece);
    void write_out(PieceOutput& piece);
    // The pieces after the head are not wanted: those waiting to write give
    // up, and their buffers are dropped.
    void abandon_rest();
    void release(PieceOutput& piece);

    // Bytes to the sink. False once any write to it has failed.
    bool pass_on(const char* bytes, std::size_t length);
    bool failed() const { return failed_; }

    bool piece_write(PieceOutput& piece, const char* bytes, std::size_t length);

private:
    OutputSink sink_;
    std::size_t share_;
    const Allocator& allocator_;
    Mutex mutex_;
    Condition changed_;
    std::size_t head_ = 0;
    bool abandoned_ = false;
    bool failed_ = false;
};

} // namespace jflat

#endif
