// Record output: one record per value, written through a block buffer.
//
// A record is the path, field_separator, the type letter, field_separator,
// the value and record_separator. Names and values pass through the
// settings' text writer. This module knows nothing of JSON syntax: it is
// handed values as handoff.h says, and src/flatten/ joins it to the reader.
#ifndef JFLAT_OUTPUT_H
#define JFLAT_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "common/allocator.h"
#include "common/output_buffer.h"
#include "handoff/handoff.h"
#include "jflat/flatten.h"
#include "output/text_kernel.h"

namespace jflat {

struct RecordTables; // below

// The rendered path of the open containers: segment i is node i's name
// followed by its "." or "[...]".
//
// An open container's path_id stands for its whole path (handoff.h): so
// when the deepest reusable segment is found, every segment above it is
// reusable too.
struct PathCache {
    static constexpr std::size_t CAPACITY = 16 * 1024;
    static constexpr std::size_t SLACK = VECTOR_BYTES; // copied out by whole vectors
    std::size_t valid = 0; // leading segments that are rendered
    // Leading segments that a record may reuse on the path_id of its
    // container alone. With indices shown, only where the writer writes
    // the container's index afresh (write_record_with_indices), since
    // indices move without a new path_id: then up to the last container
    // opened, whose elements' indices above it have not moved since.
    std::size_t valid_by_id = 0;
    std::size_t end[MAX_NODES];
    // Of an array's segment, where its index digits begin (after the "[").
    std::size_t digits_at[MAX_NODES];
    std::uint64_t path_id[MAX_NODES];
    std::uint64_t index[MAX_NODES];
    char bytes[CAPACITY + SLACK];
};

// The fields between a record's path and its value: field_separator, the
// type letter, field_separator.
constexpr std::size_t TYPE_FIELDS = 3;
constexpr std::size_t TYPE_FIELDS_STORED = 4;

// Everything one run of the record writer owns: its settings, the table of
// its text writer, the path cache and the output buffer. Large (over 80
// KiB): flatten takes it from the allocator.
struct RecordWriter {
    // Records to sink, with write_record.
    RecordWriter(const FlattenSettings& settings, const OutputSink& sink);
    // Records to callback as views, with deliver_record; a record larger
    // than the output block is assembled in a block from allocator.
    RecordWriter(const FlattenSettings& settings, RecordCallback callback, void* context, const Allocator& allocator);
    // Records to sink, with the tables built for settings already.
    RecordWriter(const FlattenSettings& settings, const OutputSink& sink, const RecordTables& built);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    const FlattenSettings settings;
    WriterTable table;
    PathCache path_cache;
    // For each type letter, what follows the path: field_separator, the
    // letter, field_separator (TYPE_FIELDS bytes), and a fourth byte that
    // the value or the record separator covers, to be stored as one word.
    char type_fields[256][TYPE_FIELDS_STORED];
    OutputBuffer output;

    // Records handed to a callback instead (deliver_record).
    RecordCallback callback = nullptr;
    void* callback_context = nullptr;
    const Allocator* allocator = nullptr;
    // A record larger than the output block, as it left the block.
    char* assembled = nullptr;
    std::size_t assembled_length = 0;
    std::size_t assembled_capacity = 0;
    bool out_of_memory = false; // assembling a record failed
    // Where, in the record being written piece by piece, the path ends and
    // the value begins.
    std::size_t path_end = 0;
    std::size_t value_start = 0;

    // The byte map to give read_json with write_record: the rules of the
    // text writer, so that names and values the reader puts through it are
    // written as they are (see handoff.h).
    const ByteMap* byte_map() const { return &table.map; }
};

// The one block a record writer to a sink is made in (create<RecordWriter>):
// it takes no other.
constexpr std::size_t record_writer_bytes() { return sizeof(RecordWriter); }

// What a record writer builds from its settings, built once for the many
// writers of one reading on several threads (a writer for each piece).
struct RecordTables {
    WriterTable table;
    decltype(RecordWriter::type_fields) type_fields;
};
void build_record_tables(RecordTables& tables, const FlattenSettings& settings);

// The outcome of a reading with a record writer to a sink, which stops the
// reading only when the sink has failed.
int flatten_result_of(int read);
// The outcome of such a reading, with where the reader found its fault.
struct ReadWhere;
FlattenOutcome outcome_of(int result, const ReadWhere& where);

// The ValueHandler (context: a RecordWriter): writes one record. It reads
// names and values ahead as read_json's events allow (handoff.h). Returns
// false, to stop the reading, once the sink has failed.
bool write_record(void* writer, const PathNode* nodes, std::size_t n, const char* value, std::size_t length);

// The same records under any settings, faster with indices shown and
// slower without: the path of an array's element comes from the cache
// too, with its index written after it.
bool write_record_with_indices(void* writer, const PathNode* nodes, std::size_t n, const char* value,
                               std::size_t length);

// The one of the two that does best under settings.
ValueHandler record_handler(const FlattenSettings& settings);

// The ValueHandler of flatten_records (context: a RecordWriter with a
// callback): hands each record to the callback as a RecordView. Returns
// false when the callback does, or memory runs out.
bool deliver_record(void* writer, const PathNode* nodes, std::size_t n, const char* value, std::size_t length);

// Writes number in decimal.
void print_index(OutputBuffer& output, std::uint64_t number);

} // namespace jflat

#endif
