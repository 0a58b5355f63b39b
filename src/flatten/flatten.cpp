// The entry points: the reader run with the record writer as its handler,
// and the reader's result turned into an outcome.
#include "jflat/flatten.h"

#include "output/output.h"
#include "output/record_batches.h"
#include "reader/reader.h"

namespace jflat {

int flatten_result_of(int read) {
    switch (read) {
    case READ_OK: return FLATTEN_OK;
    case READ_NO_MEMORY: return FLATTEN_NO_MEMORY;
    case READ_SOURCE_ERROR: return FLATTEN_READ_ERROR;
    case READ_STOPPED: return FLATTEN_WRITE_ERROR;
    default: return FLATTEN_INVALID;
    }
}

FlattenOutcome outcome_of(int result, const ReadWhere& where) {
    FlattenOutcome outcome = {result};
    if (result == FLATTEN_INVALID || result == FLATTEN_READ_ERROR) {
        outcome.offset = where.offset;
        switch (where.fault) {
        case READ_FAULT_TOO_DEEP: outcome.fault = FLATTEN_FAULT_TOO_DEEP; break;
        case READ_FAULT_NUMBER_TOO_LONG: outcome.fault = FLATTEN_FAULT_NUMBER_TOO_LONG; break;
        case READ_FAULT_SOURCE: outcome.fault = FLATTEN_FAULT_SOURCE_FAILED; break;
        default: outcome.fault = result == FLATTEN_INVALID ? FLATTEN_FAULT_SYNTAX : FLATTEN_FAULT_NONE; break;
        }
    }
    return outcome;
}

namespace {

// Reading lines, the records of the lines read so far are handed to the
// sink before a read of the source that follows one that returned less
// than was asked: the input had no more for now, so the next read may
// wait, and each line's records leave before it does. A file read in full
// blocks is not made to write more often.
struct LinesSource {
    InputSource source;
    RecordWriter* writer;
    bool short_read = false;

    static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
        LinesSource& s = *static_cast<LinesSource*>(context);
        if (s.short_read && s.writer && s.writer->output.mark() != 0) {
            s.writer->output.write_out_block();
            if (s.writer->output.failed()) return 0;
        }
        std::ptrdiff_t got = s.source.read(s.source.context, buffer, capacity);
        s.short_read = got >= 0 && static_cast<std::size_t>(got) < capacity;
        return got;
    }
};

// Reads source as the settings say, one document or lines, and says where
// a fault was found: with lines, its line, and the offset of the line's
// first byte.
int read_as_set(ValueHandler handler, void* context, const InputSource& source, const FlattenSettings& settings,
                const Allocator& allocator, const ByteMap* map, RecordWriter* handing_out, ReadWhere& where,
                std::uint64_t& line) {
    if (!settings.lines) return read_json(handler, context, source, allocator, map, &where);
    LinesSource lines = {source, handing_out};
    LineReading reading;
    int read = read_lines(handler, context, {LinesSource::read, &lines}, LendingSource{nullptr, nullptr}, allocator,
                          map, reading, &where);
    if (read == READ_INVALID) {
        line = reading.lines + 1;
        where.offset = reading.offset;
    }
    return read;
}

// The outcome, with the line of a fault where lines were read.
FlattenOutcome outcome_with_line(int result, const ReadWhere& where, std::uint64_t line) {
    FlattenOutcome outcome = outcome_of(result, where);
    if (result == FLATTEN_INVALID) outcome.line = line;
    return outcome;
}

} // namespace

FlattenOutcome flatten(const InputSource& source, const FlattenSettings& settings, const OutputSink& sink,
                       const Allocator& allocator) {
    RecordWriter* writer = create<RecordWriter>(allocator, settings, sink);
    if (!writer) return {FLATTEN_NO_MEMORY};
    ReadWhere where;
    std::uint64_t line = 0;
    int read = read_as_set(record_handler(settings), writer, source, settings, allocator, writer->byte_map(), writer,
                           where, line);
    // A sink that failed while the records were handed out before a read
    // ends the input there: the failure is the outcome.
    if (settings.lines && writer->output.failed() && read != READ_NO_MEMORY) read = READ_STOPPED;
    int result = flatten_result_of(read);
    // What was written goes out on every way out, before the caller says
    // anything of the outcome; its failure is the outcome only of a run that
    // went well.
    if (!writer->output.flush() && result == FLATTEN_OK) result = FLATTEN_WRITE_ERROR;
    destroy(allocator, writer);
    return outcome_with_line(result, where, line);
}

FlattenOutcome flatten_records(const InputSource& source, const FlattenSettings& settings, RecordCallback callback,
                               void* context, const Allocator& allocator) {
    RecordWriter* writer = create<RecordWriter>(allocator, settings, callback, context, allocator);
    if (!writer) return {FLATTEN_NO_MEMORY};
    ReadWhere where;
    std::uint64_t line = 0;
    int read = read_as_set(deliver_record, writer, source, settings, allocator, writer->byte_map(), nullptr, where,
                           line);
    int result = flatten_result_of(read);
    // Here it is the callback that stops the reading, or memory refused for
    // a record.
    if (read == READ_STOPPED) result = writer->out_of_memory ? FLATTEN_NO_MEMORY : FLATTEN_STOPPED;
    destroy(allocator, writer);
    return outcome_with_line(result, where, line);
}

FlattenOutcome flatten_record_batches(const InputSource& source, const FlattenSettings& settings,
                                      std::size_t max_batch, RecordBatchCallback callback, void* context,
                                      const Allocator& allocator) {
    if (max_batch == 0 || !callback) return {FLATTEN_BAD_ARGUMENT};
    BatchWriter* writer = create<BatchWriter>(allocator, settings, max_batch, callback, context, allocator);
    if (!writer) return {FLATTEN_NO_MEMORY};
    if (!writer->start()) {
        destroy(allocator, writer);
        return {FLATTEN_NO_MEMORY};
    }
    ReadWhere where;
    std::uint64_t line = 0;
    int read = read_as_set(collect_record, writer, source, settings, allocator, &writer->identity, nullptr, where, line);
    int result = flatten_result_of(read);
    if (read == READ_STOPPED) result = writer->out_of_memory ? FLATTEN_NO_MEMORY : FLATTEN_STOPPED;
    // The records read before any other end are handed over, as flatten
    // writes them; a callback that stops at the last batch stops the run.
    if (!writer->stopped && !deliver_batch(*writer) && result == FLATTEN_OK) result = FLATTEN_STOPPED;
    destroy(allocator, writer);
    return outcome_with_line(result, where, line);
}

} // namespace jflat
