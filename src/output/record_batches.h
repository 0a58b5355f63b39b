// Records as data, in batches (flatten_record_batches): each record is
// rendered as the record writer writes it, and beside it go its decoded
// value and the segments of its path, into storage that is handed to the
// caller a batch at a time and then reused.
//
// The reader is given a byte map that leaves every byte as it is, so that
// names and values reach this writer decoded, and each is put through the
// text writer here. Where the text writer leaves a text as it is, which is
// nearly always, its decoded bytes are the ones in the rendered record and
// are not stored twice.
#ifndef JFLAT_OUTPUT_RECORD_BATCHES_H
#define JFLAT_OUTPUT_RECORD_BATCHES_H

#include <cstddef>
#include <cstdint>

#include "common/allocator.h"
#include "handoff/handoff.h"
#include "jflat/flatten.h"
#include "output/text_kernel.h"

namespace jflat {

// A batch ends at this many records whatever bound the caller sets, so that
// the array of views has a fixed size.
constexpr std::size_t BATCH_RECORDS = 1024;
// ... and before its bytes (rendered records, decoded texts that differ
// from their rendered form, the path's names) pass this many. A larger
// record is a batch of its own.
constexpr std::size_t BATCH_BYTES = 64 * 1024;
// ... and before its segments pass this many.
constexpr std::size_t BATCH_SEGMENTS = 4096;
// Room past the used bytes of the batch's blocks for whole-vector copies.
constexpr std::size_t BATCH_SLACK = 64;
constexpr std::size_t SEGMENT_SLACK = 8;

struct BatchWriter {
    BatchWriter(const FlattenSettings& settings, std::size_t max_batch, RecordBatchCallback callback,
                void* context, const Allocator& allocator);
    ~BatchWriter();
    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    // Takes the blocks of the batch. Returns false if the allocator refuses.
    bool start();

    const FlattenSettings settings;
    WriterTable table;
    ByteMap identity; // for the reader: names and values come decoded
    RecordBatchCallback callback;
    void* context;
    const Allocator& allocator;
    std::size_t max_batch;
    // For each type letter: field_separator, the letter, field_separator,
    // and a byte that the value or the record separator covers.
    char type_fields[256][4];
    // For each type letter, whether its values go through the text writer:
    // strings always, numbers and literals where it would change a byte of
    // them (the stripping writer, dropping a separator they hold).
    bool sanitised[256];

    // The rendered path of the open containers: the path of node k's
    // record followed by node k's opening step ("." or "[") ends at
    // open_end[k], for the first `open` nodes. segment[k] is node k's own
    // segment (k >= 1), with its name in the current batch's bytes: so
    // handing a batch over sets open to 0, and the next record renders the
    // open nodes afresh.
    char* path = nullptr;
    std::size_t path_capacity = 0;
    std::size_t open = 0;
    std::size_t open_end[MAX_NODES];
    // SEGMENT_SLACK more, as the segments are copied out by whole vectors.
    jflat_segment segment[MAX_NODES + SEGMENT_SLACK] = {};

    // The batch: its views, segments and bytes, each up to where the next
    // goes, and where the batch must end (the views at max_batch).
    jflat_record* records = nullptr;
    jflat_record* next_record = nullptr;
    jflat_record* records_end = nullptr;
    jflat_segment* segments = nullptr;
    jflat_segment* next_segment = nullptr;
    jflat_segment* segments_end = nullptr;
    char* bytes = nullptr;
    char* next_byte = nullptr;
    char* bytes_end = nullptr;       // BATCH_BYTES from bytes
    std::size_t bytes_capacity = 0; // past BATCH_BYTES only for a record larger than that
    // The node of the container that the last record opened and where its
    // segments end in the batch: the first record in it shares them.
    std::size_t opened_node = 0;
    jflat_segment* opened_segments_end = nullptr;

    bool stopped = false;       // the callback said so
    bool out_of_memory = false; // growing a block failed
};

// The ValueHandler (context: a BatchWriter): adds one record to the batch,
// handing the batch over first when it is full. Returns false once the
// callback has stopped the reading or memory ran out.
bool collect_record(void* writer, const PathNode* nodes, std::size_t n, const char* value, std::size_t length);

// Hands over what the batch holds, if anything. Returns what the callback
// does (true for an empty batch).
bool deliver_batch(BatchWriter& w);

} // namespace jflat

#endif
