// The jobs of a reading on several threads: a chunk's scan, a piece's
// reading.
#include "parallel/parallel_jobs.h"

#include "output/output.h"
#include "parallel/parallel_run.h"

namespace jflat {

namespace {

// Where the count bytes from offset lie in the round's chunks, when one
// chunk read without fault holds them all: with the slack of lent bytes
// after them (ChunkLayout).
const unsigned char* find_held(const void* context, std::uint64_t offset, std::size_t count) {
    const RoundChunks& h = *static_cast<const RoundChunks*>(context);
    std::uint64_t number = (offset - h.start) / h.chunk_size;
    if (number < h.first || number - h.first >= h.count) return nullptr;
    const ChunkPlan& c = h.chunks[number - h.first];
    if (!c.readable || offset - c.offset + count > c.length) return nullptr;
    return c.bytes + (offset - c.offset);
}

// The reading of a chunk that starts just after a backslash.
void read_after_backslash(ChunkPlan& c) {
    ChunkReading& r = c.readings[AFTER_BACKSLASH];
    r.after_cut = StackChange();
    std::size_t scanned = scan_structure(c.bytes, c.length, c.offset, AFTER_BACKSLASH, !c.document_start, r.before_cut);
    r.has_cut = r.before_cut.stopped_at_comma;
    r.cut_offset = c.offset + scanned;
    if (r.has_cut) scan_structure(c.bytes + scanned, c.length - scanned, r.cut_offset, OUTSIDE_STRING, false, r.after_cut);
    StringState after[STRING_STATES];
    string_states_after(c.bytes, c.length, after);
    r.end = after[AFTER_BACKSLASH];
    c.after_backslash_read = true;
}

} // namespace

void plan_chunk(ChunkPlan& c, const PositionedFile& file, ChunkScanner scanner) {
    std::size_t before = c.document_start ? 0 : ChunkLayout::BEFORE;
    std::ptrdiff_t wanted = static_cast<std::ptrdiff_t>(c.length + before);
    // A read that stops short (a byte it cannot read, a file that has
    // become shorter) leaves the chunk unreadable: the settling stops
    // before it, and the reader of the last piece meets the fault as
    // reading in order does.
    c.readable = file.read_at(file.context, c.offset - before, c.bytes - before, c.length + before) == wanted;
    c.after_backslash_read = false;
    if (!c.readable) return;
    read_chunk_both_ways(scanner, c.bytes, c.length, c.offset, c.document_start, c.readings[OUTSIDE_STRING],
                         c.readings[INSIDE_STRING]);
    // Only a chunk after a backslash can start just after one. Read so here,
    // on the threads, rather than when it is settled, in order: in a
    // document of escaped strings it is not rare.
    if (before && c.bytes[-1] == '\\') read_after_backslash(c);
}

// The byte before may have changed since (a file written meanwhile): then
// the chunk is read from that state here.
const ChunkReading& reading_from(ChunkPlan& c, StringState start) {
    if (start == AFTER_BACKSLASH && !c.after_backslash_read) read_after_backslash(c);
    return c.readings[start];
}

int read_stretch(const ParallelRun& r, const Cut& from, const Cut* to, const OutputSink& sink, PieceOutput* piece,
                 const RoundChunks* chunks, const Allocator& allocator, std::uint64_t& position,
                 ReadWhere* where) {
    BlockSource source = {&r.file, r.start, from.offset, to != nullptr, to ? to->offset : 0};
    source.held = {find_held, chunks};
    position = from.offset;
    RecordWriter* writer = create<RecordWriter>(allocator, r.settings, sink, *r.tables);
    if (!writer) return READ_NO_MEMORY;
    if (piece) {
        writer->output.exchange_blocks(r.output->exchange(*piece), r.output->first_block(*piece));
    }
    ReaderState start = from.state();
    ReaderState end = to ? to->state() : ReaderState{0, nullptr};
    int read = read_json_between(record_handler(r.settings), writer, source.lending_source(), allocator,
                                 writer->byte_map(), from.depth ? &start : nullptr, to ? &end : nullptr, where);
    if (where) where->offset += from.offset;
    bool flushed = piece ? !writer->output.failed() && r.output->end_piece(*piece, writer->output.mark())
                         : writer->output.flush();
    destroy(allocator, writer);
    position = source.position;
    if (!flushed && (read == READ_OK || read == READ_AT_END)) read = READ_STOPPED;
    return read;
}

void run_piece(const ParallelRun& r, Piece& p, const Allocator& allocator) {
    p.read = read_stretch(r, *p.from, p.to, OutputSink{nullptr, nullptr}, &p.output, p.chunks, allocator, p.position,
                          &p.where);
}

bool keep_piece_blocks(KeptBlocks& kept) {
    return kept.keep(record_writer_bytes()) && kept.keep(reader_state_bytes()) &&
           kept.keep_small(SMALL_BLOCKS_AHEAD);
}

} // namespace jflat
