// print_record: one record per value, with the path prefix of the open
// containers rendered once and reused while they stay open.
#include <cstdlib>

#include "output/text_kernel.h"
#include "platform/platform.h"

namespace jflat {

int field_separator = '\t';
int record_separator = '\n';
bool show_index = false;
bool raw_output = false;
bool flush_each_record = false;
TextWriter text_writer = write_escaped;

namespace {

// The table of text_writer, chosen by prepare_output.
const WriterTable* record_table = &escaping_table;

// Where records go, given to prepare_output.
OutputBuffer* output = nullptr;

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
    // container alone: valid, or none when indices are shown, since they
    // move without a new path_id.
    std::size_t valid_by_id = 0;
    std::size_t end[MAX_NODES];
    std::uint64_t path_id[MAX_NODES];
    std::uint64_t index[MAX_NODES];
    char bytes[CAPACITY + SLACK];
};

PathCache path_cache;

// How many leading segments of the cache the path of nodes 0 to
// prefix_nodes-1 can reuse.
std::size_t reusable_segments(const PathNode* nodes, std::size_t prefix_nodes) {
    const PathCache& c = path_cache;
    std::size_t reuse = 0;
    for (std::size_t i = c.valid < prefix_nodes ? c.valid : prefix_nodes; i-- > 0;) {
        if (c.path_id[i] == nodes[i].path_id) {
            reuse = i + 1;
            break;
        }
    }
    // Indices move without a new path_id, at any depth (an element
    // container keeps the path_id of the one before it): each is checked.
    if (show_index)
        for (std::size_t i = 0; i < reuse; ++i)
            if (nodes[i].type == TYPE_ARRAY && c.index[i] != nodes[i].index) return i;
    return reuse;
}

// Writes number in decimal at o and returns the end; at most 20 bytes.
char* format_index(char* o, std::uint64_t number) {
    char digits[20];
    char* d = digits + sizeof digits;
    do {
        *--d = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number);
    std::size_t count = static_cast<std::size_t>(digits + sizeof digits - d);
    std::memcpy(o, d, count);
    return o + count;
}

// The longest segment separator: "[", 20 index digits, "]".
constexpr std::size_t LONGEST_SEPARATOR = 22;

// Renders segments into the cache until it covers nodes 0 to
// prefix_nodes-1. Returns false if they do not fit (very long names).
__attribute__((noinline)) bool render_segments(const WriterTable& t, const PathNode* nodes,
                                               std::size_t prefix_nodes) {
    PathCache& c = path_cache;
    for (std::size_t i = c.valid; i < prefix_nodes; ++i) {
        const PathNode& node = nodes[i];
        std::size_t offset = i ? c.end[i - 1] : 0;
        if (node.name_length > PathCache::CAPACITY / 2 ||
            2 * node.name_length + LONGEST_SEPARATOR > PathCache::CAPACITY - offset)
            return false;
        char* o = c.bytes + offset;
        if (node.name_mapped) {
            std::memcpy(o, node.name, node.name_length);
            o += node.name_length;
        } else {
            o = sanitise_into(t, reinterpret_cast<const unsigned char*>(node.name), node.name_length, o);
        }
        if (node.type == TYPE_ARRAY) {
            *o++ = '[';
            if (show_index) o = format_index(o, node.index);
            *o++ = ']';
        } else {
            *o++ = '.';
        }
        c.end[i] = static_cast<std::size_t>(o - c.bytes);
        c.path_id[i] = node.path_id;
        c.index[i] = node.index;
        c.valid = i + 1;
    }
    return true;
}

// Makes the cache cover nodes 0 to prefix_nodes-1. Returns false if they do
// not fit (very long names).
inline bool cache_path(const WriterTable& t, const PathNode* nodes, std::size_t prefix_nodes) {
    PathCache& c = path_cache;
    c.valid = reusable_segments(nodes, prefix_nodes);
    // Rendering, once per container, is kept out of the per-record path.
    bool cached = c.valid == prefix_nodes || render_segments(t, nodes, prefix_nodes);
    c.valid_by_id = show_index ? 0 : c.valid;
    return cached;
}

// Writes a name or a value of any length: as it is if the reader put it
// through the table's byte map, sanitised otherwise.
void write_text_of(const WriterTable& t, const char* bytes, std::size_t length, bool mapped) {
    if (mapped) output->write(bytes, length);
    else write_text(*output, t, bytes, length);
}

// Writes the path of nodes 0 to prefix_nodes-1 as it goes, for names too
// long to cache.
void write_path_directly(const WriterTable& t, const PathNode* nodes, std::size_t prefix_nodes) {
    for (std::size_t i = 0; i < prefix_nodes; ++i) {
        const PathNode& node = nodes[i];
        write_text_of(t, node.name, node.name_length, node.name_mapped);
        if (node.type == TYPE_ARRAY) {
            output->put('[');
            if (show_index) print_index(node.index);
            output->put(']');
        } else {
            output->put('.');
        }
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
bool write_record_at_once(const WriterTable& t, std::size_t prefix_length, const PathNode& own, const char* value,
                          std::size_t length) {
    std::size_t room = output->room();
    // Each name and value byte may take two; 3 + 1 separator and type
    // bytes. The vector copies may store up to 16 bytes beyond what they
    // keep, which OUTPUT_SLACK holds.
    if ((own.name_length | length) > OUTPUT_BLOCK_SIZE ||
        prefix_length + 2 * (own.name_length + length) + 20 > room)
        return false;
    char* o = output->next();
    copy_by_vectors(o, path_cache.bytes, prefix_length);
    o += prefix_length;
    // Array elements have no name.
    if (own.name_length) o = put_text(t, own.name, own.name_length, own.name_mapped, o);
    o[0] = static_cast<char>(field_separator);
    o[1] = static_cast<char>(own.type);
    o[2] = static_cast<char>(field_separator);
    o += 3;
    o = put_text(t, value, length, own.value_mapped, o);
    *o++ = static_cast<char>(record_separator);
    output->commit(o);
    return true;
}

// A record piece by piece: for a path too long to cache, or a record larger
// than the room in the block.
__attribute__((noinline)) void write_record_in_pieces(const WriterTable& t, bool cached, const PathNode* nodes,
                                                      std::size_t n, const char* value, std::size_t length) {
    const PathNode& own = nodes[n - 1];
    if (cached) output->write(path_cache.bytes, n > 1 ? path_cache.end[n - 2] : 0);
    else write_path_directly(t, nodes, n - 1);
    write_text_of(t, own.name, own.name_length, own.name_mapped);
    char* o = output->reserve(3);
    o[0] = static_cast<char>(field_separator);
    o[1] = static_cast<char>(own.type);
    o[2] = static_cast<char>(field_separator);
    output->commit(o + 3);
    write_text_of(t, value, length, own.value_mapped);
    output->put(static_cast<char>(record_separator));
}

inline void end_record() {
    if (flush_each_record && !output->flush()) fail_write();
    if (output->failed()) fail_write();
}

} // namespace

void fail_write() {
    static const char message[] = "write error: <stdout>\n";
    write_message(message, sizeof message - 1);
    std::exit(2);
}

OutputBuffer& record_output() { return *output; }

const ByteMap* prepare_output(OutputBuffer& out) {
    output = &out;
    build_writer_tables();
    record_table = text_writer == write_stripped ? &stripping_table : &escaping_table;
    // Rendered under the settings before.
    path_cache.valid = path_cache.valid_by_id = 0;
    return &record_table->map;
}

void print_index(std::uint64_t number) {
    char digits[20];
    output->write(digits, static_cast<std::size_t>(format_index(digits, number) - digits));
}

void print_record(const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    const WriterTable& t = *record_table;
    const PathCache& c = path_cache;
    std::size_t prefix_nodes = n - 1;
    // Nearly every record is in the same container as the one before, whose
    // path is rendered.
    bool cached = prefix_nodes == 0 ||
                  (c.valid_by_id >= prefix_nodes && c.path_id[prefix_nodes - 1] == nodes[prefix_nodes - 1].path_id) ||
                  cache_path(t, nodes, prefix_nodes);
    if (!cached || !write_record_at_once(t, prefix_nodes ? c.end[prefix_nodes - 1] : 0, nodes[prefix_nodes], value,
                                         length))
        write_record_in_pieces(t, cached, nodes, n, value, length);
    end_record();
}

} // namespace jflat
