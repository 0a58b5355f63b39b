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

bool read_whole(const PositionedFile& file, std::uint64_t offset, unsigned char* buffer, std::size_t length) {
    while (length) {
        std::ptrdiff_t got = file.read_at(file.context, offset, buffer, length);
        if (got <= 0) return false;
        offset += static_cast<std::uint64_t>(got);
        buffer += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// Just after the first LF at or past at; size where there is none. False
// where a read fails or the file ends early.
bool cut_at(const PositionedFile& file, std::uint64_t at, std::uint64_t size, std::uint64_t& cut) {
    unsigned char buffer[4096];
    while (at < size) {
        std::size_t want = size - at < sizeof buffer ? static_cast<std::size_t>(size - at) : sizeof buffer;
        std::ptrdiff_t got = file.read_at(file.context, at, buffer, want);
        if (got <= 0) return false;
        const void* lf = std::memchr(buffer, '\n', static_cast<std::size_t>(got));
        if (lf) {
            cut = at + static_cast<std::uint64_t>(static_cast<const unsigned char*>(lf) - buffer) + 1;
            return true;
        }
        at += static_cast<std::uint64_t>(got);
    }
    cut = size;
    return true;
}

// Its bytes, and its lines: those that hold anything but white space are
// its elements. The first piece of the reading starts where it does.
void read_and_count(const Round& r, Piece& p, bool first) {
    const Allocator& allocator = *r.allocator;
    p.from = r.start;
    if (!first && !cut_at(*r.file, p.nominal, r.size, p.from)) return;
    if (!cut_at(*r.file, p.nominal_end, r.size, p.to)) return;
    if (p.to < p.from) p.to = p.from; // a line longer than the piece
    std::size_t length = static_cast<std::size_t>(p.to - p.from);
    void* block = p.bytes;
    if (!grow_block(block, p.capacity, length + LENT_SLACK, SIZE_MAX / 2, allocator)) return;
    p.bytes = static_cast<unsigned char*>(block);
    if (!read_whole(*r.file, p.from, p.bytes, length)) return;
    std::memset(p.bytes + length, 0, LENT_SLACK);
    p.lines = p.elements = 0;
    const unsigned char* at = p.bytes;
    const unsigned char* end = p.bytes + length;
    while (at < end) {
        const unsigned char* lf = static_cast<const unsigned char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        const unsigned char* line_end = lf ? lf : end;
        // Nearly every line starts with its text.
        const unsigned char* c = at;
        while (c < line_end && (*c == ' ' || *c == '\t' || *c == '\r')) ++c;
        if (c < line_end) ++p.elements;
        if (!lf) break;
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
    bool first_round = true, write_failed = false, all_read = false;
    for (;;) {
        if (nominal >= size) {
            all_read = true;
            break;
        }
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
        for (; i < r.count && pieces[i].whole; ++i) {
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
    if (all_read) {
        outcome.offset = size;
        return outcome;
    }
    outcome.outcome = read_lines_in_order(file, start, from, index, line, settings, sink, allocator, outcome.offset);
    return outcome;
}

} // namespace jflat
