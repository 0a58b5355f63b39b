// collect_record: each record rendered into the batch's bytes, with its
// view, its segments and, where the text writer changed them, its decoded
// texts beside it; the rendered path of the open containers kept once and
// copied into each record, and their segments kept once a container and
// shared by the records in it.
#include "output/record_batches.h"

#include <cstring>
#include <initializer_list>

namespace jflat {

namespace {

constexpr std::size_t MAX_INDEX_DIGITS = 20; // those of 2^64 - 1
// What ends the step of an array's element that shows its index.
constexpr std::size_t INDEX_END_BYTES = MAX_INDEX_DIGITS + 1;
constexpr std::size_t FIRST_PATH_CAPACITY = 4096;
// The field separator, the type letter and the field separator.
constexpr std::size_t TYPE_FIELDS = 3;

// Out of line: its digits on the stack would otherwise guard the frame of
// every record.
__attribute__((noinline)) char* put_index(char* o, std::uint64_t number) {
    char digits[MAX_INDEX_DIGITS];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number);
    while (count) *o++ = digits[--count];
    return o;
}

// The end of the step that node m's record takes in its container (node
// m - 1): for an array's element its index if shown and INDEX_CLOSE; for a
// member nothing, as MEMBER_STEP ends the container's path.
inline char* put_step_end(char* o, const PathNode& container, bool show_index) {
    if (container.type != TYPE_ARRAY) return o;
    if (show_index) o = put_index(o, container.index);
    *o++ = INDEX_CLOSE;
    return o;
}

// Puts a name or a value through the text writer at o, which has room for
// twice its length and a vector: every text the reader hands over can be
// read a vector from its start (handoff.h). changed is set when the output
// differs from the text.
inline char* put_text(const WriterTable& t, const char* text, std::size_t length, char* o, bool& changed) {
    if (length == 0) return o;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    PlainRun run = copy_plain_run<ShortText::WHOLE_VECTOR>(o, s, length, SpecialBytes{t});
    if (!run.at_stop) return o + length;
    char* end = sanitise_from_special(t, s + run.length, s + length, o + run.length);
    // A stop need not change anything: control bytes kept by raw_output.
    changed = static_cast<std::size_t>(end - o) != length || std::memcmp(o, s, length) != 0;
    return end;
}

// Where a view pointed into the batch's bytes before they moved.
inline void follow(const char*& p, std::uintptr_t from, std::size_t used, const char* to) {
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    if (p && at - from < used) p = to + (at - from);
}

// Makes room for extra more bytes in the batch's bytes. They grow only for
// a record larger than a batch, and then may move: the views of the batch
// so far, and the names of the segments, follow them.
bool grow_bytes(BatchWriter& w, std::size_t extra) {
    const std::size_t used = static_cast<std::size_t>(w.next_byte - w.bytes);
    if (used + extra <= w.bytes_capacity) return true;
    std::size_t capacity = w.bytes_capacity + BATCH_SLACK;
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(w.bytes);
    if (ensure_capacity(w.bytes, capacity, used, extra + BATCH_SLACK, w.allocator) != 0) {
        w.out_of_memory = true;
        return false;
    }
    w.bytes_capacity = capacity - BATCH_SLACK;
    w.next_byte = w.bytes + used;
    w.bytes_end = w.bytes + BATCH_BYTES;
    if (reinterpret_cast<std::uintptr_t>(w.bytes) != from) {
        for (jflat_record* r = w.records; r != w.next_record; ++r) {
            follow(r->value, from, used, w.bytes);
            follow(r->path, from, used, w.bytes);
            follow(r->record, from, used, w.bytes);
            follow(r->last.name, from, used, w.bytes);
        }
        for (jflat_segment* s = w.segments; s != w.next_segment; ++s) follow(s->name, from, used, w.bytes);
    }
    return true;
}

// Copies text into the batch's bytes and returns where it lies there; the
// room was made.
inline const char* keep(BatchWriter& w, const char* text, std::size_t length) {
    char* at = w.next_byte;
    std::memcpy(at, text, length);
    w.next_byte += length;
    return at;
}

bool grow_path(BatchWriter& w, std::size_t needed) {
    if (needed + BATCH_SLACK <= w.path_capacity) return true;
    if (ensure_capacity(w.path, w.path_capacity, 0, needed + BATCH_SLACK, w.allocator) != 0) {
        w.out_of_memory = true;
        return false;
    }
    return true;
}

// Copies count segments from from to to by whole vectors: both have room
// for SEGMENT_SLACK more. Where two segments are three vectors (64-bit
// targets): two or fewer, as in shallow documents, in three vectors; four
// or fewer in six; six or fewer in nine; more in runs of eight. Elsewhere
// (32-bit targets, whose segments are smaller) in runs of eight.
constexpr std::size_t SEGMENTS_AT_ONCE = 8;
static_assert(SEGMENT_SLACK >= SEGMENTS_AT_ONCE, "the copy may store a run of segments past");
static_assert(SEGMENTS_AT_ONCE * sizeof(jflat_segment) % VECTOR_BYTES == 0, "a run is whole vectors");
inline void copy_segments(jflat_segment* to, const jflat_segment* from, std::size_t count) {
    char* o = reinterpret_cast<char*>(to);
    const char* s = reinterpret_cast<const char*>(from);
    if constexpr (2 * sizeof *to == 3 * VECTOR_BYTES) {
        if (count <= 2) {
            for (std::size_t j = 0; j < 3 * VECTOR_BYTES; j += VECTOR_BYTES)
                store(o + j, vectors::ByteVector::load(s + j));
            return;
        }
        if (count <= 4) {
            for (std::size_t j = 0; j < 6 * VECTOR_BYTES; j += VECTOR_BYTES)
                store(o + j, vectors::ByteVector::load(s + j));
            return;
        }
        if (count <= 6) {
            for (std::size_t j = 0; j < 9 * VECTOR_BYTES; j += VECTOR_BYTES)
                store(o + j, vectors::ByteVector::load(s + j));
            return;
        }
    }
    const std::size_t bytes = count * sizeof *to;
    std::size_t i = 0;
    do {
        for (std::size_t j = 0; j < SEGMENTS_AT_ONCE * sizeof *to; j += VECTOR_BYTES)
            store(o + i + j, vectors::ByteVector::load(s + i + j));
        i += SEGMENTS_AT_ONCE * sizeof *to;
    } while (i < bytes);
}

// The path of nearly every record is as long as this or shorter, and is
// copied in one go, with no test of its length: the batch's bytes and the
// path have room to spare for it.
constexpr std::size_t SHORT_PATH = 3 * VECTOR_BYTES;
static_assert(SHORT_PATH <= BATCH_SLACK, "a short path's copy may store past the room a record takes");
static_assert(SHORT_PATH <= BATCH_SLACK, "a short path's copy reads the path's slack");
inline void copy_path(char* o, const char* path, std::size_t length) {
    for (std::size_t i = 0; i < SHORT_PATH; i += VECTOR_BYTES) store(o + i, vectors::ByteVector::load(path + i));
    if (length > SHORT_PATH) copy_by_vectors(o + SHORT_PATH, path + SHORT_PATH, length - SHORT_PATH);
}

// Keeps node k's path as segments (k >= 1): its container's, then its own
// step. Where the container's segments end just where the next one goes,
// as for the first container opened in another, they are shared and the
// own step alone is added. The batch has room for k segments past the
// next, and the slack. The step comes as its fields: a segment put
// together in memory from them and read back whole would wait for their
// stores.
inline void keep_node_segments(BatchWriter& w, std::size_t k, const char* name, std::size_t name_length,
                               std::uint64_t index) {
    const jflat_segment* outer = w.node_segments[k - 1];
    jflat_segment* to = w.next_segment;
    if (outer + (k - 1) == to) {
        w.node_segments[k] = outer;
    } else {
        copy_segments(to, outer, k - 1);
        w.node_segments[k] = to;
        to += k - 1;
    }
    to->name = name;
    to->name_length = name_length;
    to->index = index;
    w.next_segment = to + 1;
}

// Renders the open nodes from w.open up to m - 1: after a batch was handed
// over, and in a reading whose containers were not all reported as they
// opened.
__attribute__((noinline)) bool render_open_nodes(BatchWriter& w, const PathNode* nodes, std::size_t m) {
    for (std::size_t k = w.open; k < m; ++k) {
        const PathNode& node = nodes[k];
        std::size_t at = k ? w.open_end[k - 1] : 0;
        if (node.name_length > TEXT_CAPACITY_LIMIT || !grow_path(w, at + INDEX_END_BYTES + 2 * node.name_length + 1))
            return false;
        char* o = w.path + at;
        if (k) {
            o = put_step_end(o, nodes[k - 1], w.settings.show_index);
            bool changed = false;
            o = put_text(w.table, node.name, node.name_length, o, changed);
            if (nodes[k - 1].type == TYPE_ARRAY) {
                keep_node_segments(w, k, nullptr, 0, nodes[k - 1].index);
            } else {
                if (!grow_bytes(w, node.name_length)) return false;
                keep_node_segments(w, k, keep(w, node.name, node.name_length), node.name_length, 0);
            }
        }
        *o++ = node.type == TYPE_ARRAY ? INDEX_OPEN : MEMBER_STEP;
        w.open_end[k] = static_cast<std::size_t>(o - w.path);
        w.open = k + 1;
    }
    return true;
}

// The most a record can take in the batch's bytes beyond its path prefix:
// the end of its step, the name and the value each written at up to twice
// their length and kept decoded beside, the type fields and the record
// separator. Texts are under 2 GiB (TEXT_CAPACITY_LIMIT): with a 64-bit
// size this cannot wrap.
constexpr std::size_t record_room(std::size_t texts) { return INDEX_END_BYTES + 3 * texts + TYPE_FIELDS + 1; }
constexpr bool ROOM_CANNOT_WRAP = sizeof(std::size_t) >= 8;

// After the record of a container that opens at node m, just added: its
// path and its opening step, and its segments, for the records in it. Its
// own step is an index where name is null, else that name (its decoded
// bytes, in the batch). The step is written afresh where it is an
// element's "]" alone: read back from the record just stored, a byte after
// a vector would wait for both stores. Six arguments, so that the callers
// can jump here.
__attribute__((noinline)) bool opened(BatchWriter& w, const PathNode* nodes, std::size_t m, const char* record,
                                      std::size_t path_length, const char* name) {
    const std::size_t prefix = m ? w.open_end[m - 1] : 0;
    const PathNode& own = nodes[m];
    if (!grow_path(w, path_length + 1)) return false;
    if (path_length == prefix + 1 && !name) w.path[prefix] = INDEX_CLOSE;
    else copy_by_vectors(w.path + prefix, record + prefix, path_length - prefix); // both have room to spare
    w.path[path_length] = own.type == TYPE_ARRAY ? INDEX_OPEN : MEMBER_STEP;
    w.open_end[m] = path_length + 1;
    if (m) {
        if (name) keep_node_segments(w, m, name, own.name_length, 0);
        else keep_node_segments(w, m, nullptr, 0, nodes[m - 1].index);
    }
    w.open = m + 1;
    return true;
}

// Adds the record to the batch, which has room for it (the bytes, m
// segments, a view). ALONE: hand it over at once, while the reader holds
// its texts, which its decoded texts then show.
template <bool ALONE>
__attribute__((always_inline)) inline bool add_record(BatchWriter& w, const PathNode* nodes, std::size_t m,
                                                      std::size_t prefix, const char* value, std::size_t length) {
    const PathNode& own = nodes[m];
    char* const record = w.next_byte;
    copy_path(record, w.path, prefix);
    char* o = record + prefix;
    jflat_segment own_segment;
    if (m && nodes[m - 1].type == TYPE_ARRAY) {
        own_segment = {nullptr, 0, nodes[m - 1].index};
        if (w.settings.show_index) o = put_index(o, nodes[m - 1].index);
        *o++ = INDEX_CLOSE;
    } else {
        own_segment = {o, own.name_length, 0};
    }
    bool name_changed = false;
    o = put_text(w.table, own.name, own.name_length, o, name_changed);
    const std::size_t path_length = static_cast<std::size_t>(o - record);
    std::memcpy(o, w.type_fields[static_cast<unsigned char>(own.type)], 4); // the value covers the fourth
    o += TYPE_FIELDS;
    const char* decoded = o;
    bool value_changed = false;
    if (w.sanitised[static_cast<unsigned char>(own.type)]) {
        o = put_text(w.table, value, length, o, value_changed);
    } else {
        // Numbers, literals and containers' empty values, which the text
        // writer leaves as they are, and can be read by whole vectors
        // (handoff.h, the reader being given a byte map).
        if (length <= VECTOR_BYTES) store(o, vectors::ByteVector::load(value)); // nearly all of them
        else copy_by_vectors(o, value, length);
        o += length;
    }
    *o++ = static_cast<char>(w.settings.record_separator);
    const std::size_t record_length = static_cast<std::size_t>(o - record);
    w.next_byte = o;
    if (__builtin_expect(value_changed, 0)) {
        if (ALONE) {
            decoded = value;
        } else {
            // By whole vectors: the reader's values can be read so
            // (handoff.h), and the batch's bytes have room past the record.
            char* at = w.next_byte;
            copy_by_vectors(at, value, length);
            w.next_byte += length;
            decoded = at;
        }
    }
    if (__builtin_expect(name_changed, 0)) own_segment.name = ALONE ? own.name : keep(w, own.name, own.name_length);

    if (!m) own_segment = {};
    *w.next_record++ = {own.type, decoded, length, m, w.node_segments[m ? m - 1 : 0], own_segment,
                        record,    path_length, record, record_length};

    const bool kept = (own.type != TYPE_OBJECT && own.type != TYPE_ARRAY) ||
                      opened(w, nodes, m, record, path_length, own_segment.name);
    // A record handed over alone shows the reader's texts: it leaves now,
    // even when memory ran out, while they are there.
    if (ALONE) return deliver_batch(w) && kept;
    return kept;
}

// A record of the batch's own, in one go: its name and value plain (no byte
// the text writer does more than copy), no index in the path. Only copies,
// so that nothing here needs a call.
// Returns false, having kept nothing, for any other record.
__attribute__((always_inline)) inline bool add_plain_record(BatchWriter& w, const PathNode* nodes, std::size_t m,
                                                            std::size_t prefix, const char* value,
                                                            std::size_t length) {
    const PathNode& own = nodes[m];
    const PathNode& container = nodes[m - 1];
    const SpecialBytes special = {w.table};
    char* const record = w.next_byte;
    copy_path(record, w.path, prefix);
    char* o = record + prefix;
    jflat_segment own_segment;
    if (container.type == TYPE_ARRAY) {
        if (w.settings.show_index) return false;
        *o++ = INDEX_CLOSE;
        own_segment = {nullptr, 0, container.index};
    } else {
        const std::size_t name_length = own.name_length;
        if (name_length <= VECTOR_BYTES) {
            // Every name can be read a vector from its start (handoff.h).
            vectors::ByteVector name = vectors::ByteVector::load(own.name);
            store(o, name);
            if (special.in(name).any_before(static_cast<unsigned>(name_length))) return false;
        } else if (copy_plain_run<ShortText::WHOLE_VECTOR>(o, own.name, name_length, special).at_stop) {
            return false;
        }
        own_segment = {o, name_length, 0};
        o += name_length;
    }
    const std::size_t path_length = static_cast<std::size_t>(o - record);
    std::memcpy(o, w.type_fields[static_cast<unsigned char>(own.type)], 4); // the value covers the fourth
    o += TYPE_FIELDS;
    const char* const decoded = o;
    if (w.sanitised[static_cast<unsigned char>(own.type)]) {
        if (copy_plain_run<ShortText::WHOLE_VECTOR>(o, value, length, special).at_stop) return false;
    } else if (length <= VECTOR_BYTES) {
        store(o, vectors::ByteVector::load(value)); // numbers and literals: nearly all of them
    } else {
        copy_by_vectors(o, value, length);
    }
    o += length;
    *o++ = static_cast<char>(w.settings.record_separator);
    const std::size_t record_length = static_cast<std::size_t>(o - record);
    w.next_byte = o;

    *w.next_record++ = {own.type, decoded,     length, m, w.node_segments[m - 1], own_segment,
                        record,    path_length, record, record_length};
    if (own.type == TYPE_OBJECT || own.type == TYPE_ARRAY)
        return opened(w, nodes, m, record, path_length, own_segment.name);
    return true;
}

__attribute__((noinline)) bool add_record_generally(BatchWriter& w, const PathNode* nodes, std::size_t m,
                                                    std::size_t prefix, const char* value, std::size_t length) {
    return add_record<false>(w, nodes, m, prefix, value, length);
}

// Every record that collect_record does not add at once: the batch full,
// the open nodes to render, a record too large for the batch.
__attribute__((noinline)) bool collect_slowly(BatchWriter& w, const PathNode* nodes, std::size_t m, const char* value,
                                              std::size_t length) {
    const std::size_t texts = nodes[m].name_length + length;
    if (texts > TEXT_CAPACITY_LIMIT) {
        w.out_of_memory = true;
        return false;
    }
    std::size_t prefix = m && w.open >= m ? w.open_end[m - 1] : 0;
    if (w.next_record != w.records &&
        (w.next_record == w.records_end || w.next_segment + 2 * m > w.segments_end ||
         prefix + record_room(texts) > static_cast<std::size_t>(w.bytes_end - w.next_byte)) &&
        !deliver_batch(w))
        return false;
    if (w.open < m && !render_open_nodes(w, nodes, m)) return false;
    prefix = m ? w.open_end[m - 1] : 0;
    const std::size_t need = prefix + record_room(texts);
    if (!grow_bytes(w, need)) return false;
    if (w.next_byte + need > w.bytes_end) return add_record<true>(w, nodes, m, prefix, value, length);
    return add_record<false>(w, nodes, m, prefix, value, length);
}

} // namespace

BatchWriter::BatchWriter(const FlattenSettings& chosen, std::size_t bound, RecordBatchCallback to, void* with,
                         const Allocator& from)
    : settings(chosen), callback(to), context(with), allocator(from),
      max_batch(bound < BATCH_RECORDS ? bound : BATCH_RECORDS) {
    build_writer_table(table, settings);
    // The reader gives this writer the NUL bytes of \u0000 too, which the
    // records never hold, whatever the settings.
    table.action[0] = DROP;
    for (int c = 0; c < 256; ++c) {
        identity.length[c] = 1;
        identity.bytes[c][0] = identity.bytes[c][1] = static_cast<unsigned char>(c);
        type_fields[c][0] = type_fields[c][2] = static_cast<char>(settings.field_separator);
        type_fields[c][1] = static_cast<char>(c);
        type_fields[c][3] = 0;
        sanitised[c] = false;
    }
    identity.keeps_nul = true;
    sanitised[TYPE_STRING] = true;
    for (const char* bytes : {NUMBER_BYTES, TRUE_TEXT, FALSE_TEXT, NULL_TEXT})
        for (const char* c = bytes; *c; ++c)
            if (table.action[static_cast<unsigned char>(*c)] != COPY)
                sanitised[TYPE_NUMBER] = sanitised[TYPE_BOOLEAN] = sanitised[TYPE_NULL] = true;
}

bool BatchWriter::start() {
    std::size_t capacity = 0;
    if (!ensure_items(records, capacity, max_batch, allocator)) return false;
    capacity = 0;
    if (!ensure_items(segments, capacity, BATCH_SEGMENTS + SEGMENT_SLACK, allocator)) return false;
    capacity = 0;
    if (ensure_capacity(bytes, capacity, 0, BATCH_BYTES + BATCH_SLACK, allocator) != 0) return false;
    bytes_capacity = capacity - BATCH_SLACK;
    next_record = records;
    records_end = records + max_batch;
    next_segment = segments;
    segments_end = segments + BATCH_SEGMENTS;
    node_segments[0] = segments;
    next_byte = bytes;
    bytes_end = bytes + BATCH_BYTES;
    return ensure_capacity(path, path_capacity, 0, FIRST_PATH_CAPACITY, allocator) == 0;
}

BatchWriter::~BatchWriter() {
    for (void* block : {static_cast<void*>(records), static_cast<void*>(segments), static_cast<void*>(bytes),
                        static_cast<void*>(path)})
        if (block) allocator.release(allocator.context, block);
}

bool deliver_batch(BatchWriter& w) {
    if (w.next_record == w.records) return true;
    bool go_on = w.callback(w.context, w.records, static_cast<std::size_t>(w.next_record - w.records));
    w.next_record = w.records;
    w.next_segment = w.segments;
    w.next_byte = w.bytes;
    w.open = 0; // the open nodes' segments, and their names, lay in the batch
    if (!go_on) w.stopped = true;
    return go_on;
}

bool collect_record(void* writer, const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    BatchWriter& w = *static_cast<BatchWriter*>(writer);
    const std::size_t m = n - 1; // the value's own node; its segments are those of nodes 1 to m
    // Nearly every record: under an open container whose path is rendered,
    // with room in the batch. m - 1 wraps for the root's record.
    if (m - 1 < w.open && w.next_record != w.records_end && w.next_segment + m <= w.segments_end) {
        const std::size_t texts = nodes[m].name_length + length;
        const std::size_t prefix = w.open_end[m - 1];
        if ((ROOM_CANNOT_WRAP || texts <= TEXT_CAPACITY_LIMIT) &&
            prefix + record_room(texts) <= static_cast<std::size_t>(w.bytes_end - w.next_byte))
            return add_plain_record(w, nodes, m, prefix, value, length) ||
                   add_record_generally(w, nodes, m, prefix, value, length);
    }
    return collect_slowly(w, nodes, m, value, length);
}

} // namespace jflat
