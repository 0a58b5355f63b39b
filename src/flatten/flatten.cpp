// The entry points: the reader run with the record writer as its handler,
// and the reader's result turned into an outcome.
#include "jflat/flatten.h"

#include "output/output.h"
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

    static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) {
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

// Reads source as the settings say, one document or lines, and fills
// outcome's place of a fault.
int read_as_set(ValueHandler handler, RecordWriter* writer, const InputSource& source,
                const FlattenSettings& settings, const Allocator& allocator, RecordWriter* handing_out,
                FlattenOutcome& outcome) {
    if (!settings.lines) return read_json(handler, writer, source, allocator, writer->byte_map());
    LinesSource lines = {source, handing_out};
    LineReading reading;
    int read = read_lines(handler, writer, {LinesSource::read, &lines}, LendingSource{nullptr, nullptr}, allocator,
                          writer->byte_map(), reading);
    if (read == READ_INVALID) {
        outcome.line = reading.lines + 1;
        outcome.offset = reading.offset;
    }
    return read;
}

} // namespace

FlattenOutcome flatten(const InputSource& source, const FlattenSettings& settings, const OutputSink& sink,
                       const Allocator& allocator) {
    RecordWriter* writer = create<RecordWriter>(allocator, settings, sink);
    if (!writer) return {FLATTEN_NO_MEMORY};
    FlattenOutcome outcome = {FLATTEN_OK};
    int read = read_as_set(record_handler(settings), writer, source, settings, allocator, writer, outcome);
    // A sink that failed while the records were handed out before a read
    // ends the input there: the failure is the outcome.
    if (settings.lines && writer->output.failed() && read != READ_NO_MEMORY) read = READ_STOPPED;
    int result = flatten_result_of(read);
    // What was written goes out on every way out, before the caller says
    // anything of the outcome; its failure is the outcome only of a run that
    // went well.
    if (!writer->output.flush() && result == FLATTEN_OK) result = FLATTEN_WRITE_ERROR;
    destroy(allocator, writer);
    outcome.result = result;
    if (result != FLATTEN_INVALID) outcome.line = outcome.offset = 0;
    return outcome;
}

FlattenOutcome flatten_records(const InputSource& source, const FlattenSettings& settings, RecordCallback callback,
                               void* context, const Allocator& allocator) {
    RecordWriter* writer = create<RecordWriter>(allocator, settings, callback, context, allocator);
    if (!writer) return {FLATTEN_NO_MEMORY};
    FlattenOutcome outcome = {FLATTEN_OK};
    int read = read_as_set(deliver_record, writer, source, settings, allocator, nullptr, outcome);
    int result = flatten_result_of(read);
    // Here it is the callback that stops the reading, or memory refused for
    // a record.
    if (read == READ_STOPPED) result = writer->out_of_memory ? FLATTEN_NO_MEMORY : FLATTEN_STOPPED;
    destroy(allocator, writer);
    outcome.result = result;
    if (result != FLATTEN_INVALID) outcome.line = outcome.offset = 0;
    return outcome;
}

} // namespace jflat
