// write_record: one record per value, with the path prefix of the open
// containers rendered once and reused while they stay open; and
// deliver_record, the same records as views.
#include "output/output.h"

namespace jflat {

namespace {

// How many leading segments of the cache the path of nodes 0 to
// prefix_nodes-1 can reuse.
std::size_t reusable_segments(const RecordWriter& w, const PathNode* nodes, std::size_t prefix_nodes) {
    const PathCache& c = w.path_cache;
    std::size_t reuse = 0;
    for (std::size_t i = c.valid < prefix_nodes ? c.valid : prefix_nodes; i-- > 0;) {
        if (c.path_id[i] == nodes[i].path_id) {
            reuse = i + 1;
            break;
        }
    }
    // Indices move without a new path_id, at any depth (an element
    // container keeps the path_id of the one before it): each is checked.
    if (w.settings.show_index)
        for (std::size_t i = 0; i < reuse; ++i)
            if (nodes[i].type == TYPE_ARRAY && c.index[i] != nodes[i].index) return i;
    return reuse;
}

// The bytes of a record around its name and value: the type fields and
// the record separator. The type fields are stored as one word, whose
// fourth byte the value or the record separator covers.
constexpr std::size_t FIELDS_AND_END = TYPE_FIELDS + 1;
static_assert(TYPE_FIELDS_STORED <= FIELDS_AND_END, "the word of the type fields stays within the record");

// "00" to "99": index digits are written two at a time.
constexpr char DIGIT_PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// The most decimal digits an index takes: those of 2^64 - 1.
constexpr std::size_t MAX_INDEX_DIGITS = 20;

// Writes number in decimal at o and returns the end; at most
// MAX_INDEX_DIGITS bytes.
inline char* format_index(char* o, std::uint64_t number) {
    // Most indices are short.
    if (number < 10) {
        *o = static_cast<char>('0' + number);
        return o + 1;
    }
    std::size_t count = 2;
    for (std::uint64_t below = 100; count < MAX_INDEX_DIGITS && number >= below; below *= 10) ++count;
    char* end = o + count;
    char* d = end;
    for (; number >= 100; number /= 100) {
        d -= 2;
        std::memcpy(d, DIGIT_PAIRS + 2 * (number % 100), 2);
    }
    if (number >= 10) std::memcpy(d - 2, DIGIT_PAIRS + 2 * number, 2);
    else d[-1] = static_cast<char>('0' + number);
    return end;
}

// What ends the step of an array's element that shows its index: the
// index and INDEX_CLOSE.
constexpr std::size_t INDEX_END_BYTES = MAX_INDEX_DIGITS + 1;

inline char* put_index_end(char* o, std::uint64_t index) {
    o = format_index(o, index);
    *o++ = INDEX_CLOSE;
    return o;
}

// The longest step: INDEX_OPEN, then an index and INDEX_CLOSE. Without
// indices a step is INDEX_OPEN and INDEX_CLOSE, or MEMBER_STEP.
constexpr std::size_t LONGEST_STEP = 1 + INDEX_END_BYTES;
constexpr std::size_t LONGEST_STEP_WITHOUT_INDEX = 2;

// The path is written a segment per node: the node's name, then the step
// that follows it in the paths below it. This is the one place a step is
// rendered, for the cache and for paths too long for it alike.
//
// Writes node's step at o and returns its end: for an array INDEX_OPEN, its
// index if show_index, and INDEX_CLOSE, with digits set to where the index
// begins; for an object MEMBER_STEP, digits left as they are.
inline char* put_step(char* o, const PathNode& node, bool show_index, char*& digits) {
    if (node.type != TYPE_ARRAY) {
        *o = MEMBER_STEP;
        return o + 1;
    }
    *o++ = INDEX_OPEN;
    digits = o;
    if (show_index) return put_index_end(o, node.index);
    *o = INDEX_CLOSE;
    return o + 1;
}

// Renders node's segment into the cache at o, as segment i. The name is
// copied as it is, by whole vectors (handoff.h), if NAME_MAPPED (the caller
// knows it is in the byte map's form) or the node says it is in that form,
// and sanitised otherwise: the caller leaves room for the name as it may
// come out (twice its length, sanitised) and the step.
template <bool NAME_MAPPED>
inline void put_segment(PathCache& c, const WriterTable& t, std::size_t i, const PathNode& node, bool show_index,
                        char* o) {
    if (NAME_MAPPED || node.name_mapped) {
        // Array elements have no name.
        if (node.name_length) copy_by_vectors(o, node.name, node.name_length);
        o += node.name_length;
    } else {
        o = sanitise_into(t, reinterpret_cast<const unsigned char*>(node.name), node.name_length, o);
    }
    char* digits = nullptr;
    o = put_step(o, node, show_index, digits);
    if (digits) c.digits_at[i] = static_cast<std::size_t>(digits - c.bytes);
    c.end[i] = static_cast<std::size_t>(o - c.bytes);
    c.path_id[i] = node.path_id;
    c.index[i] = node.index;
}

// Renders segments into the cache until it covers nodes 0 to
// prefix_nodes-1. Returns false if they do not fit (very long names).
__attribute__((noinline)) bool render_segments(RecordWriter& w, const PathNode* nodes, std::size_t prefix_nodes) {
    PathCache& c = w.path_cache;
    for (std::size_t i = c.valid; i < prefix_nodes; ++i) {
        const PathNode& node = nodes[i];
        std::size_t offset = i ? c.end[i - 1] : 0;
        if (node.name_length > PathCache::CAPACITY / 2 ||
            2 * node.name_length + LONGEST_STEP > PathCache::CAPACITY - offset)
            return false;
        put_segment<false>(c, w.table, i, node, w.settings.show_index, c.bytes + offset);
        c.valid = i + 1;
    }
    return true;
}

// Makes the cache cover nodes 0 to prefix_nodes-1. Returns false if they do
// not fit (very long names). by_id: whether records may then reuse its
// segments on their container's path_id alone (PathCache::valid_by_id).
inline bool cache_path(RecordWriter& w, const PathNode* nodes, std::size_t prefix_nodes, bool by_id) {
    PathCache& c = w.path_cache;
    c.valid = reusable_segments(w, nodes, prefix_nodes);
    // Rendering, once per container, is kept out of the per-record path.
    bool cached = c.valid == prefix_nodes || render_segments(w, nodes, prefix_nodes);
    c.valid_by_id = by_id ? c.valid : 0;
    return cached;
}

// Makes the cache cover the path of the value's container, if it can.
inline bool cache_prefix(RecordWriter& w, const PathNode* nodes, std::size_t prefix_nodes, bool by_id) {
    const PathCache& c = w.path_cache;
    // Nearly every record is in the same container as the one before, whose
    // path is rendered; with indices shown, its own index may have moved.
    return prefix_nodes == 0 ||
           (!w.settings.show_index && c.valid_by_id >= prefix_nodes &&
            c.path_id[prefix_nodes - 1] == nodes[prefix_nodes - 1].path_id) ||
           cache_path(w, nodes, prefix_nodes, by_id);
}

// Writes a name or a value of any length: as it is if the reader put it
// through the table's byte map, sanitised otherwise.
void write_text_of(RecordWriter& w, const char* bytes, std::size_t length, bool mapped) {
    if (mapped) w.output.write(bytes, length);
    else write_text(w.output, w.table, bytes, length);
}

// Writes the path of nodes 0 to prefix_nodes-1 as it goes, for names too
// long to cache.
void write_path_directly(RecordWriter& w, const PathNode* nodes, std::size_t prefix_nodes) {
    for (std::size_t i = 0; i < prefix_nodes; ++i) {
        const PathNode& node = nodes[i];
        write_text_of(w, node.name, node.name_length, node.name_mapped);
        char step[LONGEST_STEP];
        char* digits = nullptr;
        w.output.write(step, static_cast<std::size_t>(put_step(step, node, w.settings.show_index, digits) - step));
    }
}

// Writes a name or a value at o: as it is, a vector at a time, if the
// reader put it through the byte map, sanitised otherwise; either way read
// ahead as the reader allows (handoff.h).
inline char* put_text(const WriterTable& t, const char* text, std::size_t length, bool mapped, char* o) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    if (!mapped) return sanitise_read_ahead_into(t, s, length, o);
    copy_by_vectors(o, s, length);
    return o + length;
}

// The whole record in one reservation, as nearly every record fits in the
// room left in the output block. Returns false, writing nothing, if it
// does not.
bool write_record_at_once(RecordWriter& w, std::size_t prefix_length, const PathNode& own, const char* value,
                          std::size_t length) {
    const WriterTable& t = w.table;
    std::size_t room = w.output.room();
    // Each name and value byte may take two; then the type fields and the
    // record separator, and a vector to spare. The vector copies may store
    // up to 16 bytes beyond what they keep, which OUTPUT_SLACK holds.
    if ((own.name_length | length) > OUTPUT_BLOCK_SIZE ||
        prefix_length + 2 * (own.name_length + length) + FIELDS_AND_END + VECTOR_BYTES > room)
        return false;
    char* o = w.output.next();
    copy_by_vectors(o, w.path_cache.bytes, prefix_length);
    o += prefix_length;
    // Array elements have no name.
    if (own.name_length) o = put_text(t, own.name, own.name_length, own.name_mapped, o);
    std::memcpy(o, w.type_fields[static_cast<unsigned char>(own.type)], TYPE_FIELDS_STORED);
    o += TYPE_FIELDS;
    o = put_text(t, value, length, own.value_mapped, o);
    *o++ = static_cast<char>(w.settings.record_separator);
    w.output.commit(o);
    return true;
}

// Where the record being written stands: bytes assembled from the block
// so far (deliver_record) and bytes in the block.
inline std::size_t record_position(const RecordWriter& w) { return w.assembled_length + w.output.mark(); }

// A record piece by piece: for a path too long to cache, or a record larger
// than the room in the block; and every record of deliver_record, which
// notes where its path ends and its value begins.
__attribute__((noinline)) void write_record_in_pieces(RecordWriter& w, bool cached, const PathNode* nodes,
                                                      std::size_t n, const char* value, std::size_t length) {
    const PathNode& own = nodes[n - 1];
    if (cached) w.output.write(w.path_cache.bytes, n > 1 ? w.path_cache.end[n - 2] : 0);
    else write_path_directly(w, nodes, n - 1);
    write_text_of(w, own.name, own.name_length, own.name_mapped);
    w.path_end = record_position(w);
    w.output.write(w.type_fields[static_cast<unsigned char>(own.type)], TYPE_FIELDS);
    w.value_start = record_position(w);
    write_text_of(w, value, length, own.value_mapped);
    w.output.put(static_cast<char>(w.settings.record_separator));
}

// The output sink of deliver_record: what leaves the block of a record too
// large for it is kept until the record is whole.
bool assemble(void* writer, const char* bytes, std::size_t length) noexcept {
    RecordWriter& w = *static_cast<RecordWriter*>(writer);
    if (ensure_capacity(w.assembled, w.assembled_capacity, w.assembled_length, length, *w.allocator) != 0) {
        w.out_of_memory = true;
        return false;
    }
    std::memcpy(w.assembled + w.assembled_length, bytes, length);
    w.assembled_length += length;
    return true;
}

// Any record, under any settings: its path from the cache where it can, in
// one reservation where it fits. indices_afresh: whether the records after
// it are written with the index of their container afresh.
__attribute__((noinline)) bool write_record_generally(RecordWriter& w, const PathNode* nodes, std::size_t n,
                                                      const char* value, std::size_t length, bool indices_afresh) {
    std::size_t prefix_nodes = n - 1;
    // Whether the records after this one may take their path from the
    // cache on their container's path_id alone: not while each record is
    // flushed, which only this function does, and with indices shown only
    // where their container's is written afresh.
    bool by_id = !w.settings.flush_each_record && (indices_afresh || !w.settings.show_index);
    bool cached = cache_prefix(w, nodes, prefix_nodes, by_id);
    if (!cached || !write_record_at_once(w, prefix_nodes ? w.path_cache.end[prefix_nodes - 1] : 0,
                                         nodes[prefix_nodes], value, length))
        write_record_in_pieces(w, cached, nodes, n, value, length);
    if (w.settings.flush_each_record) w.output.write_out_block();
    return !w.output.failed();
}

// The path of nearly every record is as long as this or shorter, and is
// copied in one go, with no test of its length.
constexpr std::size_t SHORT_PATH = 3 * VECTOR_BYTES;
static_assert(SHORT_PATH <= OUTPUT_SLACK, "a short path's copy may store past the room a record takes");
static_assert(SHORT_PATH <= PathCache::CAPACITY, "a short path's copy reads the cache");

inline void copy_path(char* o, const char* path, std::size_t length) {
    for (std::size_t i = 0; i < SHORT_PATH; i += VECTOR_BYTES) store(o + i, vectors::ByteVector::load(path + i));
    if (length > SHORT_PATH) copy_by_vectors(o + SHORT_PATH, path + SHORT_PATH, length - SHORT_PATH);
}

// Whether a type letter is that of a container, in one test: the two
// letters agree in every bit but those of CONTAINER_BITS, and no other
// letter agrees with them so.
constexpr int CONTAINER_BITS = 0x0E;
constexpr bool opens_container(int type) { return (type | CONTAINER_BITS) == (TYPE_OBJECT | CONTAINER_BITS); }
static_assert(opens_container(TYPE_OBJECT) && opens_container(TYPE_ARRAY) && !opens_container(TYPE_STRING) &&
                  !opens_container(TYPE_NUMBER) && !opens_container(TYPE_BOOLEAN) && !opens_container(TYPE_NULL),
              "only the containers' letters pass the test");

// Writes a record whose texts are in the byte map's form, with room for it
// in the block, from the first prefix_length bytes of the cached path, and
// index and "]" after them if index_follows: each piece a fixed or
// vector-sized copy.
__attribute__((always_inline)) inline void put_cached_record(RecordWriter& w, const PathNode& own,
                                                             std::size_t prefix_length, bool index_follows,
                                                             std::uint64_t index, const char* value,
                                                             std::size_t length) {
    // Read before the first store into the block, which the compiler must
    // take to overlap them.
    const std::size_t name_length = own.name_length;
    char* o = w.output.next();
    copy_path(o, w.path_cache.bytes, prefix_length);
    o += prefix_length;
    if (index_follows) o = put_index_end(o, index);
    // Array elements have no name.
    if (name_length) {
        copy_by_vectors(o, own.name, name_length);
        o += name_length;
    }
    std::memcpy(o, w.type_fields[static_cast<unsigned char>(own.type)], TYPE_FIELDS_STORED);
    o += TYPE_FIELDS;
    copy_by_vectors(o, value, length);
    o += length;
    *o++ = static_cast<char>(w.settings.record_separator);
    w.output.commit(o);
}

// The record of a container that opens, in a container whose path the
// cache holds (prefix_length bytes, the index after them if index_follows),
// with its name in the byte map's form: its own segment is rendered too,
// while the path above is at hand, so that the records in it find their
// path in the cache. With INDICES, the container's index, which has moved
// since its segment was rendered, is rendered afresh first. A segment that
// does not fit is left to render_segments, which falls back on writing the
// path directly.
template <bool INDICES>
__attribute__((noinline)) bool write_opening(RecordWriter& w, const PathNode& own, std::size_t own_node,
                                             const char* value, std::size_t length, std::size_t prefix_length) {
    const PathNode& container = (&own)[-1];
    const bool index_follows = INDICES && container.type == TYPE_ARRAY;
    put_cached_record(w, own, prefix_length, index_follows, INDICES ? container.index : 0, value, length);
    PathCache& c = w.path_cache;
    // Without indices, an array in an array, or an object, after one of its
    // kind keeps the path_id, and its segment is in the cache already.
    if (!INDICES && c.valid > own_node && c.path_id[own_node] == own.path_id) return true;
    c.valid = c.valid_by_id = own_node;
    // The end of the container's step, its own name and step; the name is
    // copied by whole vectors, which SLACK holds. No segment ends past
    // CAPACITY.
    constexpr std::size_t STEPS = INDICES ? INDEX_END_BYTES + LONGEST_STEP : LONGEST_STEP_WITHOUT_INDEX;
    if (own.name_length + STEPS > PathCache::CAPACITY - prefix_length) return true;
    char* o = c.bytes + prefix_length;
    if (index_follows) {
        o = put_index_end(o, container.index);
        c.end[own_node - 1] = static_cast<std::size_t>(o - c.bytes);
        c.index[own_node - 1] = container.index;
    }
    put_segment<true>(c, w.table, own_node, own, INDICES, o);
    c.valid = c.valid_by_id = own_node + 1;
    return true;
}

// A record whose container's path the cache holds, with its name and value
// in the byte map's form and room for it in the block, which is nearly
// every record: put_cached_record, with no test of the settings. Every
// other record goes to write_record_generally. With INDICES, an array's
// element is written so too, its index after the path up to its "[".
//
// Nothing is handed to the sink here, so there is no failure to tell: the
// sink had not failed when the record before was written, or the reading
// would have stopped.
template <bool INDICES>
inline bool write_record_quickly(void* writer, const PathNode* nodes, std::size_t n, const char* value,
                                 std::size_t length) {
    RecordWriter& w = *static_cast<RecordWriter*>(writer);
    PathCache& c = w.path_cache;
    // Records of the root have no container: n - 2 wraps, and so fails.
    const std::size_t container_node = n - 2;
    const PathNode& own = nodes[n - 1];
    const PathNode& container = (&own)[-1]; // read only once container_node is checked
    if (container_node >= c.valid_by_id || c.path_id[container_node] != container.path_id || !own.value_mapped ||
        (own.name_length && !own.name_mapped))
        return write_record_generally(w, nodes, n, value, length, INDICES);
    const bool index_follows = INDICES && container.type == TYPE_ARRAY;
    const std::size_t prefix_length = index_follows ? c.digits_at[container_node] : c.end[container_node];
    // The path, the end of its last step, the name, the value, the type
    // fields and the record separator; the copies may store up to
    // SHORT_PATH bytes past where they begin, which OUTPUT_SLACK holds. The
    // name and the value lie in memory together: the sum cannot wrap.
    if (prefix_length + (INDICES ? INDEX_END_BYTES : 0) + own.name_length + length + FIELDS_AND_END >
        w.output.room())
        return write_record_generally(w, nodes, n, value, length, INDICES);
    // Every container that opens is reported before anything in it: so
    // with indices shown, those above it hold still while it is open.
    if (opens_container(own.type))
        return write_opening<INDICES>(w, own, n - 1, value, length, prefix_length);
    put_cached_record(w, own, prefix_length, index_follows, container.index, value, length);
    return true;
}

using TypeFields = decltype(RecordWriter::type_fields);

void build_tables(WriterTable& table, TypeFields& type_fields, const FlattenSettings& settings) {
    build_writer_table(table, settings);
    for (int c = 0; c < 256; ++c) {
        char* fields = type_fields[c];
        fields[0] = fields[2] = static_cast<char>(settings.field_separator);
        fields[1] = static_cast<char>(c);
        fields[3] = 0;
    }
}

} // namespace

RecordWriter::RecordWriter(const FlattenSettings& chosen, const OutputSink& sink)
    : settings(chosen), output(sink) {
    build_tables(table, type_fields, settings);
}

RecordWriter::RecordWriter(const FlattenSettings& chosen, RecordCallback to, void* context, const Allocator& from)
    : settings(chosen), output(OutputSink{assemble, this}), callback(to), callback_context(context),
      allocator(&from) {
    build_tables(table, type_fields, settings);
}

RecordWriter::RecordWriter(const FlattenSettings& chosen, const OutputSink& sink, const RecordTables& built)
    : settings(chosen), table(built.table), output(sink) {
    std::memcpy(type_fields, built.type_fields, sizeof type_fields);
}

void build_record_tables(RecordTables& tables, const FlattenSettings& settings) {
    build_tables(tables.table, tables.type_fields, settings);
}

RecordWriter::~RecordWriter() {
    if (assembled) allocator->release(allocator->context, assembled);
}

void print_index(OutputBuffer& output, std::uint64_t number) {
    char digits[MAX_INDEX_DIGITS];
    output.write(digits, static_cast<std::size_t>(format_index(digits, number) - digits));
}

bool write_record(void* writer, const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    return write_record_quickly<false>(writer, nodes, n, value, length);
}

bool write_record_with_indices(void* writer, const PathNode* nodes, std::size_t n, const char* value,
                               std::size_t length) {
    return write_record_quickly<true>(writer, nodes, n, value, length);
}

ValueHandler record_handler(const FlattenSettings& settings) {
    return settings.show_index ? write_record_with_indices : write_record;
}

// Whether the text writer leaves the length bytes at text as they are.
bool kept_by_writer(const WriterTable& t, const char* text, std::size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length; ++i)
        if (t.action[s[i]] != COPY) return false;
    return true;
}

// The view of a record whose value is larger than the output block and in
// the form the writer would write it: the value is shown where the reader
// holds it, and only the path is put together, so that the value is not
// held twice.
__attribute__((noinline)) bool deliver_with_value_in_place(RecordWriter& w, const PathNode* nodes, std::size_t n,
                                                           const char* value, std::size_t length) {
    const PathNode& own = nodes[n - 1];
    bool cached = cache_prefix(w, nodes, n - 1, true);
    if (cached) w.output.write(w.path_cache.bytes, n > 1 ? w.path_cache.end[n - 2] : 0);
    else write_path_directly(w, nodes, n - 1);
    write_text_of(w, own.name, own.name_length, own.name_mapped);
    if (w.out_of_memory) return false;
    const char* path = w.output.start();
    std::size_t path_length = w.output.mark();
    if (w.assembled_length) {
        if (!w.output.flush()) return false;
        path = w.assembled;
        path_length = w.assembled_length;
    }
    RecordView view = {path, path_length, static_cast<char>(own.type), value, length};
    bool go_on = w.callback(w.callback_context, view);
    w.output.drop_after(0);
    w.assembled_length = 0;
    return go_on;
}

bool deliver_record(void* writer, const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    RecordWriter& w = *static_cast<RecordWriter*>(writer);
    if (length > OUTPUT_BLOCK_SIZE && (nodes[n - 1].value_mapped || kept_by_writer(w.table, value, length)))
        return deliver_with_value_in_place(w, nodes, n, value, length);
    bool cached = cache_prefix(w, nodes, n - 1, true);
    write_record_in_pieces(w, cached, nodes, n, value, length);
    if (w.out_of_memory) return false;
    // The record lies in the block, or in the assembled bytes once it grew
    // too large for the block.
    const char* record = w.output.start();
    std::size_t record_length = w.output.mark();
    if (w.assembled_length) {
        if (!w.output.flush()) return false;
        record = w.assembled;
        record_length = w.assembled_length;
    }
    RecordView view;
    view.path = record;
    view.path_length = w.path_end;
    view.type = static_cast<char>(nodes[n - 1].type);
    view.value = record + w.value_start;
    view.value_length = record_length - w.value_start - 1;
    bool go_on = w.callback(w.callback_context, view);
    w.output.drop_after(0);
    w.assembled_length = 0;
    return go_on;
}

} // namespace jflat
