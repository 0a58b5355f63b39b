#include "parallel/parallel_unlines.h"

#include <atomic>
#include <cstring>

#include "common/allocator.h"
#include "jflat/record_format.h"
#include "junflat/lines_piece.h"
#include "junflat/record.h"
#include "parallel/worker_pool.h"

namespace jflat {

namespace {

// The bytes the search for a cut reads at a time.
constexpr std::size_t WINDOW = 64u << 10;

// A growing block of bytes from the allocator.
struct Bytes {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    const Allocator* allocator = nullptr;
    bool failed = false;
    static bool append(void* context, const char* bytes, std::size_t length) {
        Bytes& b = *static_cast<Bytes*>(context);
        if (length == 0) return !b.failed;
        if (b.failed || ensure_capacity(b.data, b.capacity, b.size, length, *b.allocator) != 0) {
            b.failed = true;
            return false;
        }
        std::memcpy(b.data + b.size, bytes, length);
        b.size += length;
        return true;
    }
    void release() {
        if (data) allocator->release(allocator->context, data);
        data = nullptr;
        size = capacity = 0;
    }
};

struct Slot {
    BlockSource source;
    LinesPiece piece;
    Bytes output;
};

struct Round {
    const UnflattenSettings* settings;
    const Allocator* allocator;
    Slot* slots;
    std::size_t count;
    std::atomic<std::size_t> next{0};
};

void read_pieces(void* context, unsigned) {
    Round& round = *static_cast<Round*>(context);
    for (;;) {
        std::size_t i = round.next.fetch_add(1);
        if (i >= round.count) return;
        Slot& slot = round.slots[i];
        unflatten_lines_piece(slot.source.source(), *round.settings, {Bytes::append, &slot.output}, slot.piece,
                              *round.allocator);
    }
}

// Whether the record at p (n bytes readable) begins with a path that is an
// element step alone: "[" digits "]" and the field separator. Unknown (-1)
// when the n bytes end first.
int is_element_record(const unsigned char* p, std::size_t n, unsigned char field_separator) {
    if (n == 0) return -1;
    if (p[0] != static_cast<unsigned char>(INDEX_OPEN)) return 0;
    std::size_t i = 1;
    while (i < n && is_index_digit(p[i])) ++i;
    if (i + 1 >= n) return -1;
    return p[i] == static_cast<unsigned char>(INDEX_CLOSE) && p[i + 1] == field_separator;
}

// The first record at or after from (and after start) of an element's own,
// below limit: its offset, or limit if there is none, or if the file
// cannot be read there (the pieces then read it, and meet what it is).
std::uint64_t find_cut(const PositionedFile& file, std::uint64_t from, std::uint64_t limit,
                       const UnflattenSettings& settings, unsigned char* window) {
    // The byte before from tells whether a record begins at from.
    std::uint64_t at = from - 1;
    bool record_starts = false; // at the next byte
    std::size_t keep = 0;       // bytes of an unfinished record start kept at the window's front
    while (at < limit) {
        std::ptrdiff_t got = file.read_at(file.context, at, window + keep, WINDOW - keep);
        if (got <= 0) return limit;
        std::size_t n = keep + static_cast<std::size_t>(got);
        std::uint64_t base = at - keep; // the offset of window[0]
        std::size_t i = 0;
        if (base + 1 == from && keep == 0) {
            record_starts = window[0] == settings.record_separator;
            i = 1;
        }
        keep = 0;
        while (i < n) {
            if (record_starts) {
                if (base + i >= limit) return limit;
                int element = is_element_record(window + i, n - i, settings.field_separator);
                if (element == 1) return base + i;
                if (element < 0) {
                    // Cut short by the window: read on from its start.
                    keep = n - i;
                    if (keep == WINDOW) return limit;
                    std::memmove(window, window + i, keep);
                    break;
                }
                record_starts = false;
            }
            const void* end = std::memchr(window + i, settings.record_separator, n - i);
            if (!end) {
                i = n;
                break;
            }
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - window) + 1;
            record_starts = true;
        }
        at = base + n;
    }
    return limit;
}

struct Settled {
    Settled(const OutputSink& sink, const Allocator& allocator) : sink(sink), allocator(allocator) {
        tail.allocator = &allocator;
    }
    const OutputSink& sink;
    const Allocator& allocator;
    bool has_index = false;
    ElementIndex last;
    std::uint64_t lines_before = 0;
    Bytes tail; // the ends the piece before wrote after its last element
    bool write_failed = false;

    void write(const char* bytes, std::size_t length) {
        if (length && !write_failed && !sink.write(sink.context, bytes, length)) write_failed = true;
    }
    void write_tail() {
        write(tail.data, tail.size);
        tail.size = 0;
    }
};

UnflattenOutcome malformed(std::uint64_t line, const char* reason) { return {UNFLATTEN_MALFORMED, line, reason}; }

// Takes the piece after those settled already. Returns false when the
// reading ends there, with outcome set.
bool settle(Settled& s, Slot& slot, UnflattenOutcome& outcome) {
    LinesPiece& piece = slot.piece;
    const char* out = slot.output.data;
    if (piece.first_seen && s.has_index && !index_not_below(piece.first, s.last)) {
        // The piece's first index goes back: reading in order stops at its
        // record, which the piece's own fault (if any) cannot come before.
        if (piece.first_line > 1) s.write_tail();
        s.write(out, static_cast<std::size_t>(piece.output_before_first));
        outcome = malformed(s.lines_before + piece.first_line, fault_reason(FAULT_OUT_OF_ORDER));
        return false;
    }
    if (piece.outcome.result != UNFLATTEN_OK) {
        if (piece.placed_any) s.write_tail();
        s.write(out, slot.output.size);
        outcome = piece.outcome;
        if (outcome.result == UNFLATTEN_MALFORMED) outcome.line += s.lines_before;
        // The piece's output is memory here: what failed was memory.
        if (outcome.result == UNFLATTEN_WRITE_ERROR) outcome.result = UNFLATTEN_NO_MEMORY;
        return false;
    }
    s.write_tail();
    const std::size_t body = static_cast<std::size_t>(piece.output_before_end);
    s.write(out, body);
    if (!Bytes::append(&s.tail, out + body, slot.output.size - body)) {
        outcome = {UNFLATTEN_NO_MEMORY, 0, nullptr};
        return false;
    }
    if (piece.has_index) {
        if (!copy_index(s.last, piece.last, s.allocator)) {
            outcome = {UNFLATTEN_NO_MEMORY, 0, nullptr};
            return false;
        }
        s.has_index = true;
    }
    s.lines_before += piece.lines;
    return true;
}

} // namespace

LinesParallelOutcome unflatten_lines_in_parallel(const PositionedFile& file, std::uint64_t start, std::uint64_t size,
                                                 const UnflattenSettings& settings, const OutputSink& sink,
                                                 const LinesParallelSettings& parallel,
                                                 const Allocator& allocator) {
    LinesParallelOutcome result{false, {UNFLATTEN_OK, 0, nullptr}, start};
    const unsigned threads = parallel.threads == 0 ? 1 : parallel.threads > MAX_WORKERS ? MAX_WORKERS : parallel.threads;
    const std::uint64_t chunk = parallel.chunk_size ? parallel.chunk_size : 1;
    WorkerPool* pool = create<WorkerPool>(allocator, threads);
    Slot* slots = static_cast<Slot*>(allocator.reallocate(allocator.context, nullptr, threads * sizeof(Slot)));
    unsigned char* window = static_cast<unsigned char*>(allocator.reallocate(allocator.context, nullptr, WINDOW));
    if (!pool || !slots || !window) {
        if (pool) destroy(allocator, pool);
        if (slots) allocator.release(allocator.context, slots);
        if (window) allocator.release(allocator.context, window);
        return result;
    }
    for (unsigned i = 0; i < threads; ++i) {
        new (&slots[i]) Slot();
        slots[i].output.allocator = &allocator;
    }
    Settled settled(sink, allocator);

    std::uint64_t position = start;
    bool first_round = true;
    bool done = false;
    while (!done) {
        // The pieces of this round: each ends at the first cut a chunk on,
        // the last one of the file at its end, however far it goes.
        std::size_t count = 0;
        while (count < threads && !done) {
            Slot& slot = slots[count];
            release_lines_piece(slot.piece, allocator);
            slot.piece = LinesPiece{};
            slot.piece.after_others = position != start;
            slot.output.size = 0;
            slot.output.failed = false;
            std::uint64_t end = size;
            if (size - position > chunk) end = find_cut(file, position + chunk, size, settings, window);
            slot.source = BlockSource{&file, position, position, end < size, end};
            ++count;
            position = end;
            if (end >= size) done = true;
        }
        Round round;
        round.settings = &settings;
        round.allocator = &allocator;
        round.slots = slots;
        round.count = count;
        if (!pool->run(read_pieces, &round)) {
            if (first_round) break; // nothing read: in order, then
            read_pieces(&round, 0);
        }
        result.ran = true;
        first_round = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!settle(settled, slots[i], result.outcome)) {
                done = true;
                result.offset = slots[i].source.position;
                break;
            }
            result.offset = slots[i].source.position;
        }
        if (settled.write_failed) {
            result.outcome = {UNFLATTEN_WRITE_ERROR, 0, nullptr};
            done = true;
        }
    }
    if (result.ran && result.outcome.result == UNFLATTEN_OK) {
        settled.write_tail();
        if (settled.write_failed) result.outcome = {UNFLATTEN_WRITE_ERROR, 0, nullptr};
    }

    for (unsigned i = 0; i < threads; ++i) {
        release_lines_piece(slots[i].piece, allocator);
        slots[i].output.release();
        slots[i].~Slot();
    }
    settled.tail.release();
    release_index(settled.last, allocator);
    allocator.release(allocator.context, slots);
    allocator.release(allocator.context, window);
    destroy(allocator, pool);
    return result;
}

} // namespace jflat
