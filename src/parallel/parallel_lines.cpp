// JSON Lines read on several threads, in rounds of pieces cut at line ends.
#include "parallel/parallel_lines.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "output/output.h"
#include "parallel/kept_blocks.h"
#include "parallel/sync.h"
#include "parallel/worker_pool.h"

namespace jflat {

namespace {

// The most a reader is lent at once: no more than its own block, which its
// buffers are sized for.
constexpr std::size_t LENT_BLOCK = 64 * 1024;

struct Piece {
    // Where it would start and end, were no line in the way.
    std::uint64_t nominal = 0, nominal_end = 0;
    std::uint64_t from = 0, to = 0;
    unsigned char* bytes = nullptr; // to - from of them, and LENT_SLACK after
    std::size_t capacity = 0;
    unsigned char* scan = nullptr; // a block, to look for line ends in
    // The reader's and the record writer's blocks, kept from one piece to
    // the next in the slot: taken anew each time, they would be mapped and
    // unmapped, which stops every other thread's page faults meanwhile.
    KeptBlocks* kept = nullptr;
    std::uint64_t lines = 0, elements = 0;
    std::uint64_t first_index = 0, first_line = 0;
    char* out = nullptr;
    std::size_t out_used = 0, out_capacity = 0;
    bool out_refused = false;
    bool counted = false; // its bytes are read, its lines counted
    bool empty = false;   // no line starts in it
    bool whole = false;   // and read into records, every line one text
    // Where the pieces' flow has it: its counting over (counted or not),
    // its first index and line settled, its records read (or not).
    bool count_over = false, settled = false, done = false;
};

// What every piece is read from and with.
struct Round {
    const PositionedFile* file;
    std::uint64_t start, size;
    const FlattenSettings* settings;
    const Allocator* allocator;
};

// The blocks of a reading in order, which asks for this much at a time:
// every read here runs on to the end of its block (from the reading's
// start), as the reading in order's read of that block does, so that it
// fails wherever that one would, and a piece that reads whole holds no
// byte of a block that reading in order could not read.
constexpr std::uint64_t BLOCK = 64 * 1024;

std::uint64_t block_end(const Round& r, std::uint64_t at) {
    std::uint64_t end = r.start + ((at - r.start) / BLOCK + 1) * BLOCK;
    return end < r.size ? end : r.size;
}

// length bytes from offset, where the file holds every one of them.
bool read_exactly(const Round& r, std::uint64_t offset, unsigned char* buffer, std::size_t length) {
    return length == 0 || r.file->read_at(r.file->context, offset, buffer, length) == static_cast<std::ptrdiff_t>(length);
}

// Just after the first LF at or past at (found), or none before limit.
// False where a read fails or the file ends early. Most lines are short:
// a few KiB first, then the rest of each block. These reads need not run
// to their block's end: the bytes a piece keeps are read again by reads
// that do (below), and a read that fails here only sends the reading in
// order from there.
constexpr std::size_t FIRST_LOOK = 4096;

bool cut_at(const Round& r, Piece& p, std::uint64_t at, std::uint64_t limit, std::uint64_t& cut, bool& found) {
    found = false;
    for (std::size_t look = FIRST_LOOK; at < limit; look = BLOCK) {
        std::uint64_t end = block_end(r, at);
        if (end > limit) end = limit;
        std::size_t want = static_cast<std::size_t>(end - at);
        if (want > look) want = look;
        if (!read_exactly(r, at, p.scan, want)) return false;
        const void* lf = std::memchr(p.scan, '\n', want);
        if (lf) {
            cut = at + static_cast<std::uint64_t>(static_cast<const unsigned char*>(lf) - p.scan) + 1;
            found = true;
            return true;
        }
        at += want;
    }
    return true;
}

// Its bytes, and its lines: those that hold anything but white space are
// its elements. The first piece of the reading starts where it does; the
// others just after the first LF in them, and a piece with none is empty;
// one that would end past the last LF ends at it, and what follows is left
// to the reading in order, which reads on past the size the file had, as
// a file that grows is read.
void read_and_count(const Round& r, Piece& p, bool first) {
    const Allocator& allocator = *r.allocator;
    if (!p.scan && !(p.scan = static_cast<unsigned char*>(allocator.reallocate(allocator.context, nullptr, BLOCK))))
        return;
    bool found = true;
    p.from = r.start;
    p.empty = false;
    // A piece inside a line that goes on past it holds nothing: the piece
    // where the line starts reads it whole.
    if (!first && !cut_at(r, p, p.nominal, p.nominal_end, p.from, found)) return;
    if (!found) {
        p.empty = true;
        p.lines = p.elements = 0;
        p.counted = true;
        return;
    }
    std::uint64_t end;
    if (!cut_at(r, p, p.nominal_end > p.from ? p.nominal_end : p.from, r.size, end, found)) return;
    if (!found) end = r.size;
    std::uint64_t read_to = end > p.from ? block_end(r, end - 1) : p.from;
    std::size_t length = static_cast<std::size_t>(read_to - p.from);
    void* block = p.bytes;
    if (!grow_block(block, p.capacity, length + LENT_SLACK, SIZE_MAX / 2, allocator)) return;
    p.bytes = static_cast<unsigned char*>(block);
    for (std::uint64_t at = p.from; at < read_to;) {
        std::uint64_t next = block_end(r, at);
        if (!read_exactly(r, at, p.bytes + (at - p.from), static_cast<std::size_t>(next - at))) return;
        at = next;
    }
    std::memset(p.bytes + length, 0, LENT_SLACK);
    std::size_t used = static_cast<std::size_t>(end - p.from);
    if (!found) {
        while (used && p.bytes[used - 1] != '\n') --used;
    }
    p.to = p.from + used;
    p.lines = p.elements = 0;
    const unsigned char* at = p.bytes;
    const unsigned char* stop = p.bytes + used;
    while (at < stop) {
        const unsigned char* lf =
            static_cast<const unsigned char*>(std::memchr(at, '\n', static_cast<std::size_t>(stop - at)));
        // Every line here ends with its LF. Nearly every one starts with
        // its text.
        const unsigned char* c = at;
        while (c < lf && (*c == ' ' || *c == '\t' || *c == '\r')) ++c;
        if (c < lf) ++p.elements;
        ++p.lines;
        at = lf + 1;
    }
    p.counted = true;
}

// The sink of a piece's writer: its output, grown as it comes.
struct PieceSink {
    Piece* piece;
    const Allocator* allocator;
    static bool write(void* context, const char* bytes, std::size_t length) {
        PieceSink& s = *static_cast<PieceSink*>(context);
        Piece& p = *s.piece;
        if (ensure_capacity(p.out, p.out_capacity, p.out_used, length, *s.allocator) != 0) {
            p.out_refused = true;
            return false;
        }
        std::memcpy(p.out + p.out_used, bytes, length);
        p.out_used += length;
        return true;
    }
};

// Lends the piece's bytes to its reader, a reader's block at a time.
struct PieceBytes {
    const Piece* piece;
    std::size_t at;
    static std::ptrdiff_t read(void* context, unsigned char*, std::size_t capacity, const unsigned char** lent) {
        PieceBytes& s = *static_cast<PieceBytes*>(context);
        std::size_t left = static_cast<std::size_t>(s.piece->to - s.piece->from) - s.at;
        std::size_t take = left < capacity ? left : capacity;
        if (take > LENT_BLOCK) take = LENT_BLOCK;
        *lent = s.piece->bytes + s.at;
        s.at += take;
        return static_cast<std::ptrdiff_t>(take);
    }
};

void read_records(const Round& r, Piece& p) {
    p.out_used = 0;
    if (p.empty) {
        p.whole = true;
        return;
    }
    if (!p.kept && !(p.kept = create<KeptBlocks>(*r.allocator, *r.allocator))) return;
    const Allocator allocator = p.kept->allocator();
    p.out_used = 0;
    PieceSink sink = {&p, r.allocator};
    RecordWriter* writer = create<RecordWriter>(allocator, *r.settings, OutputSink{PieceSink::write, &sink});
    if (!writer) return;
    PieceBytes bytes = {&p, 0};
    LineReading reading;
    reading.first_index = p.first_index;
    int read = read_lines(record_handler(*r.settings), writer, InputSource{nullptr, nullptr},
                          LendingSource{PieceBytes::read, &bytes}, allocator, writer->byte_map(), reading);
    bool flushed = writer->output.flush();
    destroy(allocator, writer);
    p.whole = read == READ_OK && flushed && !p.out_refused;
}

// The pieces in flight, in a ring of slots, and how far they are: claimed
// in order by any thread, counted, settled in order (each piece's first
// index and line from the counts before it), read into records, and
// written out in order by whichever thread finds the first one done. A
// piece that does not read whole stops the flow there.
struct Flow {
    Round round;
    const OutputSink* sink;
    std::uint64_t piece_size;
    std::uint64_t total; // pieces in all
    bool show_index;
    Piece* slots;
    std::uint64_t slot_count;
    Mutex mutex;
    Condition changed;
    std::uint64_t claimed = 0, settled = 0, written = 0;
    std::uint64_t stop = UINT64_MAX; // the first piece not to be written
    bool writing = false, write_failed = false;
    // The first index and line of the next piece to settle, and of the
    // next to write, and where that one must start.
    std::uint64_t settle_index = 0, settle_line = 0;
    std::uint64_t index = 0, line = 0, from = 0;

    Piece& slot(std::uint64_t k) { return slots[k % slot_count]; }

    // Under the lock.
    void settle() {
        while (settled < claimed && slot(settled).count_over) {
            Piece& q = slot(settled);
            if (!q.counted) {
                if (settled < stop) stop = settled;
                return;
            }
            q.first_index = settle_index;
            q.first_line = settle_line;
            settle_index += q.elements;
            settle_line += q.lines;
            q.settled = true;
            ++settled;
        }
    }

    // Under the lock, which it lets go of while it writes.
    void write_done(Locked& held) {
        while (!writing && written < stop && written < claimed && slot(written).done) {
            Piece& h = slot(written);
            if (h.empty && h.whole) {
                ++written;
                changed.wake_all();
                continue;
            }
            if (!h.whole || h.from != from) {
                stop = written;
                break;
            }
            writing = true;
            held.unlock();
            bool ok = h.out_used == 0 || sink->write(sink->context, h.out, h.out_used);
            held.lock();
            writing = false;
            if (!ok) {
                write_failed = true;
                stop = written;
                break;
            }
            index += h.elements;
            line += h.lines;
            from = h.to;
            ++written;
            changed.wake_all();
        }
    }

    void work() {
        Locked held(mutex);
        for (;;) {
            if (claimed >= total || claimed >= stop) break;
            if (claimed >= written + slot_count) {
                held.wait(changed);
                continue;
            }
            std::uint64_t k = claimed++;
            Piece& p = slot(k);
            p.nominal = round.start + k * piece_size;
            p.nominal_end = round.size - p.nominal > piece_size ? p.nominal + piece_size : round.size;
            p.counted = p.empty = p.whole = p.out_refused = p.count_over = p.settled = p.done = false;
            held.unlock();
            read_and_count(round, p, k == 0);
            held.lock();
            p.count_over = true;
            std::uint64_t settled_before = settled, stop_before = stop;
            settle();
            if (settled != settled_before || stop != stop_before) changed.wake_all();
            // Without indices shown, no record needs the index settled:
            // only a fault needs its line, and that is read again in order.
            while (show_index && !p.settled && k < stop) held.wait(changed);
            if ((p.settled || (!show_index && p.counted)) && k < stop) {
                held.unlock();
                read_records(round, p);
                held.lock();
            }
            p.done = true;
            stop_before = stop;
            write_done(held);
            if (stop != stop_before) changed.wake_all();
        }
    }

    static void job(void* context, unsigned) { static_cast<Flow*>(context)->work(); }
};

// The lines from from to the end of the file, in order, in the blocks that
// reading in order from start takes; index and line: those of the first.
FlattenOutcome read_lines_in_order(const PositionedFile& file, std::uint64_t start, std::uint64_t from,
                                   std::uint64_t index, std::uint64_t line, const FlattenSettings& settings,
                                   const OutputSink& sink, const Allocator& allocator, std::uint64_t& position) {
    BlockSource blocks = {&file, start, from, false, 0};
    position = from;
    RecordWriter* writer = create<RecordWriter>(allocator, settings, sink);
    if (!writer) return {FLATTEN_NO_MEMORY};
    LineReading reading;
    reading.first_index = index;
    int read = read_lines(record_handler(settings), writer, blocks.source(), LendingSource{nullptr, nullptr},
                          allocator, writer->byte_map(), reading);
    FlattenOutcome outcome = {flatten_result_of(read)};
    if (!writer->output.flush() && outcome.result == FLATTEN_OK) outcome.result = FLATTEN_WRITE_ERROR;
    destroy(allocator, writer);
    if (outcome.result == FLATTEN_INVALID) {
        outcome.line = line + reading.lines + 1;
        outcome.offset = from - start + reading.offset;
    }
    position = blocks.position;
    return outcome;
}

void release_pieces(Piece* pieces, std::size_t count, const Allocator& allocator) {
    for (std::size_t i = 0; i < count; ++i) {
        if (pieces[i].bytes) allocator.release(allocator.context, pieces[i].bytes);
        if (pieces[i].scan) allocator.release(allocator.context, pieces[i].scan);
        if (pieces[i].kept) destroy(allocator, pieces[i].kept);
        if (pieces[i].out) allocator.release(allocator.context, pieces[i].out);
    }
    allocator.release(allocator.context, pieces);
}

} // namespace

ParallelOutcome flatten_lines_in_parallel(const PositionedFile& file, std::uint64_t start, std::uint64_t size,
                                          const FlattenSettings& settings, const OutputSink& sink,
                                          const LinesSettings& parallel, const Allocator& allocator) {
    ParallelOutcome outcome = {false, {FLATTEN_OK}, start};
    if (size <= start || parallel.threads == 0 || parallel.piece_size == 0) return outcome;
    std::uint64_t slot_count = parallel.threads * std::uint64_t(parallel.pieces_per_thread ? parallel.pieces_per_thread : 1);
    Flow* flow = create<Flow>(allocator);
    void* block = allocator.reallocate(allocator.context, nullptr, slot_count * sizeof(Piece));
    WorkerPool* pool = create<WorkerPool>(allocator, parallel.threads);
    if (!flow || !block || !pool) {
        if (flow) destroy(allocator, flow);
        if (block) allocator.release(allocator.context, block);
        if (pool) destroy(allocator, pool);
        return outcome;
    }
    Piece* pieces = static_cast<Piece*>(block);
    for (std::uint64_t i = 0; i < slot_count; ++i) new (&pieces[i]) Piece();
    flow->round = {&file, start, size, &settings, &allocator};
    flow->sink = &sink;
    flow->piece_size = parallel.piece_size;
    flow->show_index = settings.show_index;
    flow->total = (size - start - 1) / parallel.piece_size + 1;
    flow->slots = pieces;
    flow->slot_count = slot_count;
    flow->from = start;
    outcome.ran = pool->run(Flow::job, flow);
    const bool write_failed = flow->write_failed;
    const std::uint64_t from = flow->from, index = flow->index, line = flow->line;
    destroy(allocator, pool);
    release_pieces(pieces, static_cast<std::size_t>(slot_count), allocator);
    destroy(allocator, flow);
    if (!outcome.ran) return outcome; // nothing written: all of it in order
    if (write_failed) {
        outcome.outcome.result = FLATTEN_WRITE_ERROR;
        outcome.offset = from;
        return outcome;
    }
    // The rest in order: from the first piece that did not read whole, or
    // what follows the last LF.
    if (parallel.before_reading_in_order) parallel.before_reading_in_order();
    outcome.outcome = read_lines_in_order(file, start, from, index, line, settings, sink, allocator, outcome.offset);
    return outcome;
}

} // namespace jflat
