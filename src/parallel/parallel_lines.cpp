// JSON Lines read on several threads, in rounds of pieces cut at line ends.
#include "parallel/parallel_lines.h"

#include <atomic>
#include <cstring>
#include <new>

#include "output/output.h"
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
    std::uint64_t lines = 0, elements = 0;
    std::uint64_t first_index = 0, first_line = 0;
    char* out = nullptr;
    std::size_t out_used = 0, out_capacity = 0;
    bool out_refused = false;
    bool counted = false; // its bytes are read, its lines counted
    bool whole = false;   // and read into records, every line one text
};

struct Round {
    const PositionedFile* file;
    std::uint64_t start, size;
    const FlattenSettings* settings;
    const Allocator* allocator;
    Piece* pieces;
    std::size_t count;
    bool first_round;
    std::atomic<std::size_t> next{0};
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

// Just after the first LF at or past at (found), or none up to the end.
// False where a read fails or the file ends early.
bool cut_at(const Round& r, Piece& p, std::uint64_t at, std::uint64_t& cut, bool& found) {
    found = false;
    while (at < r.size) {
        std::uint64_t end = block_end(r, at);
        std::size_t want = static_cast<std::size_t>(end - at);
        if (!read_exactly(r, at, p.scan, want)) return false;
        const void* lf = std::memchr(p.scan, '\n', want);
        if (lf) {
            cut = at + static_cast<std::uint64_t>(static_cast<const unsigned char*>(lf) - p.scan) + 1;
            found = true;
            return true;
        }
        at = end;
    }
    return true;
}

// Its bytes, and its lines: those that hold anything but white space are
// its elements. The first piece of the reading starts where it does; a
// piece that starts past the last LF is none; one that ends past it ends
// at it, and what follows is left to the reading in order, which reads on
// past the size the file had, as a file that grows is read.
void read_and_count(const Round& r, Piece& p, bool first) {
    const Allocator& allocator = *r.allocator;
    if (!p.scan && !(p.scan = static_cast<unsigned char*>(allocator.reallocate(allocator.context, nullptr, BLOCK))))
        return;
    bool found = true;
    p.from = r.start;
    if (!first && (!cut_at(r, p, p.nominal, p.from, found) || !found)) return;
    std::uint64_t end;
    if (!cut_at(r, p, p.nominal_end > p.from ? p.nominal_end : p.from, end, found)) return;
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
    static bool write(void* context, const char* bytes, std::size_t length) noexcept {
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
    const Allocator& allocator = *r.allocator;
    p.out_used = 0;
    PieceSink sink = {&p, &allocator};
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

// The two jobs of a round, on every thread: the pieces taken one by one.
void count_job(void* context, unsigned) {
    Round& r = *static_cast<Round*>(context);
    for (std::size_t i; (i = r.next.fetch_add(1)) < r.count;) read_and_count(r, r.pieces[i], r.first_round && i == 0);
}

void records_job(void* context, unsigned) {
    Round& r = *static_cast<Round*>(context);
    for (std::size_t i; (i = r.next.fetch_add(1)) < r.count;)
        if (r.pieces[i].counted) read_records(r, r.pieces[i]);
}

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
    ReadWhere where;
    int read = read_lines(record_handler(settings), writer, blocks.source(), LendingSource{nullptr, nullptr},
                          allocator, writer->byte_map(), reading, &where);
    int result = flatten_result_of(read);
    if (!writer->output.flush() && result == FLATTEN_OK) result = FLATTEN_WRITE_ERROR;
    // The kind of fault as the reader found it; its line and offset below.
    where.offset += from - start;
    FlattenOutcome outcome = outcome_of(result, where);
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
    std::size_t count = parallel.threads * (parallel.pieces_per_thread ? parallel.pieces_per_thread : 1);
    void* block = allocator.reallocate(allocator.context, nullptr, count * sizeof(Piece));
    if (!block) return outcome;
    Piece* pieces = static_cast<Piece*>(block);
    for (std::size_t i = 0; i < count; ++i) new (&pieces[i]) Piece();
    WorkerPool* pool = create<WorkerPool>(allocator, parallel.threads);
    if (!pool) {
        release_pieces(pieces, count, allocator);
        return outcome;
    }

    // Where the next piece starts, and its first index and line.
    std::uint64_t nominal = start, from = start, index = 0, line = 0;
    bool first_round = true, write_failed = false;
    while (nominal < size) {
        Round r;
        r.file = &file;
        r.start = start;
        r.size = size;
        r.settings = &settings;
        r.allocator = &allocator;
        r.pieces = pieces;
        r.first_round = first_round;
        r.count = 0;
        for (; r.count < count && nominal < size; ++r.count) {
            Piece& p = pieces[r.count];
            p.nominal = nominal;
            nominal = size - nominal > parallel.piece_size ? nominal + parallel.piece_size : size;
            p.nominal_end = nominal;
            p.counted = p.whole = p.out_refused = false;
        }
        if (!pool->run(count_job, &r)) break;
        // Each piece's first index and line, from the counts before it.
        std::uint64_t round_index = index, round_line = line;
        for (std::size_t i = 0; i < r.count && pieces[i].counted; ++i) {
            pieces[i].first_index = round_index;
            pieces[i].first_line = round_line;
            round_index += pieces[i].elements;
            round_line += pieces[i].lines;
        }
        r.next = 0;
        if (!pool->run(records_job, &r)) break;
        outcome.ran = true;
        first_round = false;
        std::size_t i = 0;
        for (; i < r.count && pieces[i].whole && pieces[i].from == from; ++i) {
            if (pieces[i].out_used && !sink.write(sink.context, pieces[i].out, pieces[i].out_used)) {
                write_failed = true;
                break;
            }
            index += pieces[i].elements;
            line += pieces[i].lines;
            from = pieces[i].to;
        }
        if (write_failed || i < r.count) break;
    }
    destroy(allocator, pool);
    release_pieces(pieces, count, allocator);
    if (!outcome.ran) return outcome; // nothing written: all of it in order
    if (write_failed) {
        outcome.outcome.result = FLATTEN_WRITE_ERROR;
        outcome.offset = from;
        return outcome;
    }
    // The rest in order: from the first piece that did not read whole, or
    // what follows the last LF.
    outcome.outcome = read_lines_in_order(file, start, from, index, line, settings, sink, allocator, outcome.offset);
    return outcome;
}

} // namespace jflat
