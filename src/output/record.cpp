// print_record: one record per value, with the path prefix of the open
// containers rendered once and reused while they stay open.
#include <unistd.h>

#include <cstdlib>

#include "output/text_kernel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jflat {

int field_separator = '\t';
int record_separator = '\n';
bool show_index = false;
bool raw_output = false;
bool flush_each_record = false;
TextWriter text_writer = write_escaped;

namespace {

// Writes name or value bytes with the writer in use: inline for the two
// known writers, through the pointer for any other; as they are if the
// reader has put them in the writer's form.
class Text {
public:
    explicit Text(const WriterTable* table) : table_(table) {}
    void write(const char* bytes, std::size_t length, bool in_form) const {
        if (in_form) write_output(bytes, length);
        else if (table_) write_text(*table_, bytes, length);
        else text_writer(bytes, length);
    }

private:
    const WriterTable* table_;
};

// The rendered path of the open containers: segment i is node i's name
// followed by its "." or "[...]".
//
// An open container's revision names it and, since nothing above it can
// change while it is open, its whole path: so when the deepest reusable
// segment is found, every segment above it is reusable too.
struct PathCache {
    static constexpr std::size_t CAPACITY = 16 * 1024;
    static constexpr std::size_t SLACK = 32; // read past the end by whole vectors
    std::size_t valid = 0; // leading segments that are rendered
    std::size_t end[MAX_NODES];
    std::uint64_t revision[MAX_NODES];
    std::uint64_t index[MAX_NODES];
    char bytes[CAPACITY + SLACK];
};

PathCache path_cache;

// The settings the writer table and the path cache were prepared for. They
// are set before the first record and may change only between documents.
struct SeenSettings {
    TextWriter writer = nullptr;
    std::uint64_t key = ~std::uint64_t(0);
    const WriterTable* table = nullptr;
};

SeenSettings seen;

// The settings other than the writer, in one word. Only the low 8 bits of
// a separator are ever written or compared.
inline std::uint64_t settings_key() {
    return static_cast<std::uint64_t>(field_separator & 0xFF) |
           static_cast<std::uint64_t>(record_separator & 0xFF) << 8 |
           static_cast<std::uint64_t>(raw_output) << 16 | static_cast<std::uint64_t>(show_index) << 17;
}

const WriterTable* writer_table() {
    std::uint64_t key = settings_key();
    if (seen.writer != text_writer || seen.key != key) {
        seen.writer = text_writer;
        seen.key = key;
        seen.table = table_for_writer(text_writer);
        path_cache.valid = 0;
    }
    return seen.table;
}

// How many leading segments of the cache the path of nodes 0 to
// prefix_nodes-1 can reuse.
std::size_t reusable_segments(const PathNode* nodes, std::size_t prefix_nodes) {
    const PathCache& c = path_cache;
    // Most records are in the same container as the one before.
    if (!show_index && prefix_nodes && c.valid >= prefix_nodes && nodes[prefix_nodes - 1].revision != 0 &&
        c.revision[prefix_nodes - 1] == nodes[prefix_nodes - 1].revision)
        return prefix_nodes;
    std::size_t reuse = 0;
    for (std::size_t i = c.valid < prefix_nodes ? c.valid : prefix_nodes; i-- > 0;) {
        if (nodes[i].revision != 0 && c.revision[i] == nodes[i].revision) {
            reuse = i + 1;
            break;
        }
    }
    // Indices move without a new revision, at any depth (an element
    // container keeps the revision of the one before it): each is checked.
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
        if (node.name_in_form) {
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
        c.revision[i] = node.revision;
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
    return c.valid == prefix_nodes || render_segments(t, nodes, prefix_nodes);
}

// Writes the path of nodes 0 to prefix_nodes-1 as it goes, for a writer
// other than the two known ones or names too long to cache.
void write_path_directly(const Text& text, const PathNode* nodes, std::size_t prefix_nodes) {
    for (std::size_t i = 0; i < prefix_nodes; ++i) {
        const PathNode& node = nodes[i];
        text.write(node.name, node.name_length, node.name_in_form);
        if (node.type == TYPE_ARRAY) {
            put_output('[');
            if (show_index) print_index(node.index);
            put_output(']');
        } else {
            put_output('.');
        }
    }
}

[[noreturn]] void fail_write() {
    static const char message[] = "write error: <stdout>\n";
    ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    std::exit(2);
}

// Copies count bytes from a buffer that may be read past its end to one
// that may be written past it, by up to 31 bytes each. Prefixes are mostly
// short: two vectors are copied whatever the count.
inline char* copy_with_slack(char* o, const char* from, std::size_t count) {
#if defined(__SSE2__)
    std::size_t i = 0;
    do {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i + 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16)));
        i += 32;
    } while (i < count);
#else
    std::memcpy(o, from, count);
#endif
    return o + count;
}

// Writes a name or a value at o: as it is if the reader put it in the
// writer's form (a vector at a time if it can be read ahead: see
// READABLE_AHEAD), sanitised otherwise.
template <bool ReadAhead>
inline char* put_text(const WriterTable& t, const char* text, std::size_t length, bool as_is, char* o) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    if (!as_is) return ReadAhead ? sanitise_read_ahead_into(t, s, length, o) : sanitise_into(t, s, length, o);
#if defined(__SSE2__)
    if (ReadAhead) {
        for (std::size_t i = 0; i < length; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        return o + length;
    }
#endif
    std::memcpy(o, s, length);
    return o + length;
}

// The whole record in one reservation, as nearly every record fits in the
// room left in the output block. Returns false, writing nothing, if it
// does not.
template <bool ReadAhead>
bool write_record_at_once(const WriterTable& t, std::size_t prefix_length, const PathNode& own,
                          const char* value, std::size_t length) {
    std::size_t room = OUTPUT_BLOCK_SIZE - output_buffer.used;
    // Each name and value byte may take two; 3 + 1 separator and type
    // bytes. The vector copies may store up to 32 bytes beyond what they
    // keep, which OUTPUT_SLACK holds.
    if ((own.name_length | length) > OUTPUT_BLOCK_SIZE ||
        prefix_length + 2 * (own.name_length + length) + 20 > room)
        return false;
    char* o = output_buffer.data + output_buffer.used;
    o = copy_with_slack(o, path_cache.bytes, prefix_length);
    // Array elements have no name.
    if (own.name_length) o = put_text<ReadAhead>(t, own.name, own.name_length, own.name_in_form, o);
    o[0] = static_cast<char>(field_separator);
    o[1] = static_cast<char>(own.type);
    o[2] = static_cast<char>(field_separator);
    o += 3;
    // Numbers, literals and containers' empty values need no change when
    // the writer copies every byte they can hold.
    bool as_is = own.type == TYPE_STRING ? own.value_in_form : t.copies_scalars;
    o = put_text<ReadAhead>(t, value, length, as_is, o);
    *o++ = static_cast<char>(record_separator);
    commit_output(o);
    return true;
}

// A record piece by piece: for a writer other than the two known ones, a
// path too long to cache, or a record larger than the room in the block.
__attribute__((noinline)) void write_record_in_pieces(const WriterTable* table, bool cached,
                                                      const PathNode* nodes, std::size_t n,
                                                      const char* value, std::size_t length) {
    const Text text(table);
    const PathNode& own = nodes[n - 1];
    if (cached) write_output(path_cache.bytes, n > 1 ? path_cache.end[n - 2] : 0);
    else write_path_directly(text, nodes, n - 1);
    text.write(own.name, own.name_length, own.name_in_form);
    char* o = reserve_output(3);
    o[0] = static_cast<char>(field_separator);
    o[1] = static_cast<char>(own.type);
    o[2] = static_cast<char>(field_separator);
    commit_output(o + 3);
    text.write(value, length, own.type == TYPE_STRING && own.value_in_form);
    put_output(static_cast<char>(record_separator));
}

inline void end_record() {
    if (flush_each_record && !flush_output()) fail_write();
    if (output_buffer.failed) fail_write();
}

// The table print_reader_record uses, set by reader_record_handler.
const WriterTable* reader_table = nullptr;

// print_record for values from read_json, under settings that stay as they
// were when it was chosen and without show_index: the reader sets every
// revision, and its texts can be read ahead.
void print_reader_record(const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    const WriterTable& t = *reader_table;
    const PathCache& c = path_cache;
    std::size_t prefix_nodes = n - 1;
    bool cached = prefix_nodes == 0 ||
                  (c.valid >= prefix_nodes && c.revision[prefix_nodes - 1] == nodes[prefix_nodes - 1].revision) ||
                  cache_path(t, nodes, prefix_nodes);
    if (!cached || !write_record_at_once<true>(t, prefix_nodes ? c.end[prefix_nodes - 1] : 0, nodes[prefix_nodes],
                                               value, length))
        write_record_in_pieces(&t, cached, nodes, n, value, length);
    end_record();
}

} // namespace

void set_output_sink(OutputSink sink) {
    use_output_sink(sink);
    path_cache.valid = 0;
}

void print_index(std::uint64_t number) {
    char digits[20];
    write_output(digits, static_cast<std::size_t>(format_index(digits, number) - digits));
}

ValueHandler reader_record_handler() {
    const WriterTable* table = writer_table();
    if (!table || show_index) {
        reader_table = nullptr;
        return print_record;
    }
    reader_table = table;
    return print_reader_record;
}

const TextForm* reader_text_form() { return reader_table ? &reader_table->form : nullptr; }

void print_record(const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    const WriterTable* table = writer_table();
    bool cached = table && cache_path(*table, nodes, n - 1);
    if (!cached ||
        !write_record_at_once<false>(*table, n > 1 ? path_cache.end[n - 2] : 0, nodes[n - 1], value, length))
        write_record_in_pieces(table, cached, nodes, n, value, length);
    end_record();
}

} // namespace jflat
