// collect_record: each record rendered into the batch's bytes, with its
// view, its segments and, where the text writer changed them, its decoded
// texts beside it; the rendered path of the open containers kept once,
// with their segments, and copied into each record.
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

char* put_index(char* o, std::uint64_t number) {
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
    if (w.bytes_used + extra <= w.bytes_capacity) return true;
    std::size_t capacity = w.bytes_capacity + BATCH_SLACK;
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(w.bytes);
    if (ensure_capacity(w.bytes, capacity, w.bytes_used, extra + BATCH_SLACK, w.allocator) != 0) {
        w.out_of_memory = true;
        return false;
    }
    w.bytes_capacity = capacity - BATCH_SLACK;
    if (reinterpret_cast<std::uintptr_t>(w.bytes) != from) {
        const std::size_t used = w.bytes_used;
        for (std::size_t i = 0; i < w.count; ++i) {
            jflat_record& r = w.records[i];
            follow(r.value, from, used, w.bytes);
            follow(r.path, from, used, w.bytes);
            follow(r.record, from, used, w.bytes);
        }
        for (std::size_t i = 0; i < w.segments_used; ++i) follow(w.segments[i].name, from, used, w.bytes);
        for (std::size_t k = 1; k < w.open; ++k) follow(w.segment[k].name, from, used, w.bytes);
    }
    return true;
}

// Copies text into the batch's bytes and returns where it lies there; the
// room was made.
inline const char* keep(BatchWriter& w, const char* text, std::size_t length) {
    char* at = w.bytes + w.bytes_used;
    std::memcpy(at, text, length);
    w.bytes_used += length;
    return at;
}

// Node k's segment, its name kept in the batch's bytes.
bool set_segment(BatchWriter& w, const PathNode* nodes, std::size_t k) {
    jflat_segment& s = w.segment[k];
    if (nodes[k - 1].type == TYPE_ARRAY) {
        s = {nullptr, 0, nodes[k - 1].index};
        return true;
    }
    if (!grow_bytes(w, nodes[k].name_length)) return false;
    s = {keep(w, nodes[k].name, nodes[k].name_length), nodes[k].name_length, 0};
    return true;
}

bool grow_path(BatchWriter& w, std::size_t needed) {
    if (needed + BATCH_SLACK <= w.path_capacity) return true;
    if (ensure_capacity(w.path, w.path_capacity, 0, needed + BATCH_SLACK, w.allocator) != 0) {
        w.out_of_memory = true;
        return false;
    }
    return true;
}

// Renders the open nodes from w.open up to m - 1, which the records did not
// (a reading whose containers were not all reported as they opened).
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
            if (!set_segment(w, nodes, k)) return false;
        }
        *o++ = node.type == TYPE_ARRAY ? INDEX_OPEN : MEMBER_STEP;
        w.open_end[k] = static_cast<std::size_t>(o - w.path);
        w.open = k + 1;
    }
    return true;
}

// After a batch was handed over: the names of the open containers' segments
// are kept again, in the new batch's bytes.
__attribute__((noinline)) bool keep_names_again(BatchWriter& w, const PathNode* nodes, std::size_t m) {
    w.names_stale = false;
    if (w.open > m) w.open = m;
    for (std::size_t k = 1; k < w.open; ++k)
        if (!set_segment(w, nodes, k)) return false;
    return true;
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
    }
    identity.keeps_nul = true;
}

bool BatchWriter::start() {
    std::size_t capacity = 0;
    if (!ensure_items(records, capacity, max_batch, allocator)) return false;
    capacity = 0;
    if (!ensure_items(segments, capacity, BATCH_SEGMENTS, allocator)) return false;
    capacity = 0;
    if (ensure_capacity(bytes, capacity, 0, BATCH_BYTES + BATCH_SLACK, allocator) != 0) return false;
    bytes_capacity = capacity - BATCH_SLACK;
    return ensure_capacity(path, path_capacity, 0, FIRST_PATH_CAPACITY, allocator) == 0;
}

BatchWriter::~BatchWriter() {
    for (void* block : {static_cast<void*>(records), static_cast<void*>(segments), static_cast<void*>(bytes),
                        static_cast<void*>(path)})
        if (block) allocator.release(allocator.context, block);
}

bool deliver_batch(BatchWriter& w) {
    if (w.count == 0) return true;
    bool go_on = w.callback(w.context, w.records, w.count);
    w.count = w.segments_used = w.bytes_used = 0;
    w.names_stale = true;
    if (!go_on) w.stopped = true;
    return go_on;
}

bool collect_record(void* writer, const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    BatchWriter& w = *static_cast<BatchWriter*>(writer);
    const std::size_t m = n - 1; // the value's own node; its segments are those of nodes 1 to m
    const PathNode& own = nodes[m];
    // Texts are under 2 GiB (TEXT_CAPACITY_LIMIT), so this does not wrap.
    const std::size_t texts = own.name_length + length;
    if (texts > TEXT_CAPACITY_LIMIT) {
        w.out_of_memory = true;
        return false;
    }
    // The most the record can take: the path, the end of its step, the
    // name and the value each written at up to twice their length and kept
    // decoded beside, the type fields and the record separator.
    std::size_t prefix = m ? w.open_end[m - 1] : 0;
    std::size_t need = prefix + INDEX_END_BYTES + 3 * texts + TYPE_FIELDS + 1;
    if (w.count &&
        (w.count == w.max_batch || w.segments_used + m > BATCH_SEGMENTS || w.bytes_used + need > BATCH_BYTES) &&
        !deliver_batch(w))
        return false;
    if (w.names_stale && !keep_names_again(w, nodes, m)) return false;
    if (w.open < m) {
        if (!render_open_nodes(w, nodes, m)) return false;
        prefix = w.open_end[m - 1];
        need = prefix + INDEX_END_BYTES + 3 * texts + TYPE_FIELDS + 1;
    }
    if (!grow_bytes(w, need)) return false;
    // A record too large for a batch of its own is handed over at once, while
    // the reader still holds its texts: its decoded texts are shown there.
    const bool alone = w.bytes_used + need > BATCH_BYTES;

    const WriterTable& t = w.table;
    char* const record = w.bytes + w.bytes_used;
    char* o = record;
    std::memcpy(o, w.path, prefix);
    o += prefix;
    if (m) o = put_step_end(o, nodes[m - 1], w.settings.show_index);
    const char* name = o;
    bool name_changed = false;
    o = put_text(t, own.name, own.name_length, o, name_changed);
    const std::size_t path_length = static_cast<std::size_t>(o - record);
    *o++ = static_cast<char>(w.settings.field_separator);
    *o++ = static_cast<char>(own.type);
    *o++ = static_cast<char>(w.settings.field_separator);
    const char* decoded = o;
    bool value_changed = false;
    o = put_text(t, value, length, o, value_changed);
    *o++ = static_cast<char>(w.settings.record_separator);
    const std::size_t record_length = static_cast<std::size_t>(o - record);
    w.bytes_used += record_length;
    if (value_changed) decoded = alone ? value : keep(w, value, length);
    if (name_changed) name = alone ? own.name : keep(w, own.name, own.name_length);

    jflat_segment* segments = w.segments + w.segments_used;
    if (m) {
        std::memcpy(segments, w.segment + 1, (m - 1) * sizeof *segments);
        segments[m - 1] = nodes[m - 1].type == TYPE_ARRAY ? jflat_segment{nullptr, 0, nodes[m - 1].index}
                                                          : jflat_segment{name, own.name_length, 0};
    }
    w.segments_used += m;
    w.records[w.count++] = {own.type, decoded, length, segments, m, record, path_length, record, record_length};

    if (own.type == TYPE_OBJECT || own.type == TYPE_ARRAY) {
        // Its path, and its opening step, for the records in it.
        if (!grow_path(w, path_length + 1)) return false;
        std::memcpy(w.path + prefix, record + prefix, path_length - prefix);
        w.path[path_length] = own.type == TYPE_ARRAY ? INDEX_OPEN : MEMBER_STEP;
        w.open_end[m] = path_length + 1;
        if (m) w.segment[m] = segments[m - 1];
        w.open = m + 1;
    }
    return alone ? deliver_batch(w) : true;
}

} // namespace jflat
