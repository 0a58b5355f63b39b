// print_record: one record per value, with the path prefix of the open
// containers rendered once and reused while they stay the same.
#include <unistd.h>

#include <cstdlib>

#include "output/buffer.h"

namespace jflat {

int field_separator = '\t';
int record_separator = '\n';
bool show_index = false;
bool raw_output = false;
bool flush_each_record = false;
TextWriter text_writer = write_escaped;

namespace {

// The rendered path of the open containers: segment i is node i's name
// followed by its "." or "[...]". A segment is reused while the node's
// revision (and, with -n, its index) is unchanged.
struct PathCache {
    static constexpr std::size_t CAPACITY = 16 * 1024;
    std::size_t valid = 0; // leading segments that are rendered
    std::size_t end[MAX_NODES];
    std::uint64_t revision[MAX_NODES];
    std::uint64_t index[MAX_NODES];
    // The settings the segments were rendered under.
    TextWriter writer = nullptr;
    int field_separator = -1;
    int record_separator = -1;
    bool raw_output = false;
    bool show_index = false;
    char bytes[CAPACITY];
};

PathCache path_cache;

bool cache_matches_settings() {
    const PathCache& c = path_cache;
    return c.writer == text_writer && c.field_separator == field_separator &&
           c.record_separator == record_separator && c.raw_output == raw_output &&
           c.show_index == show_index;
}

void remember_settings() {
    PathCache& c = path_cache;
    c.valid = 0;
    c.writer = text_writer;
    c.field_separator = field_separator;
    c.record_separator = record_separator;
    c.raw_output = raw_output;
    c.show_index = show_index;
}

bool segment_is_current(const PathNode& node, std::size_t i) {
    return path_cache.revision[i] == node.revision &&
           (!show_index || node.type != TYPE_ARRAY || path_cache.index[i] == node.index);
}

void write_segment(const PathNode& node) {
    text_writer(node.name, node.name_length);
    if (node.type == TYPE_ARRAY) {
        put_output('[');
        if (show_index) print_index(node.index);
        put_output(']');
    } else {
        put_output('.');
    }
}

// Writes the path of nodes 0 to prefix_nodes-1 with their separators.
void write_prefix(const PathNode* nodes, std::size_t prefix_nodes) {
    PathCache& c = path_cache;
    if (!cache_matches_settings()) remember_settings();
    std::size_t reuse = 0;
    std::size_t limit = c.valid < prefix_nodes ? c.valid : prefix_nodes;
    while (reuse < limit && segment_is_current(nodes[reuse], reuse)) ++reuse;
    if (reuse) write_output(c.bytes, c.end[reuse - 1]);
    c.valid = reuse;

    for (std::size_t i = reuse; i < prefix_nodes; ++i) {
        std::size_t start = output_buffer.used;
        std::uint64_t emptied = output_buffer.emptied;
        write_segment(nodes[i]);
        // Keep a copy if the segment is still whole in the output block.
        if (c.valid != i || output_buffer.emptied != emptied) continue;
        std::size_t length = output_buffer.used - start;
        std::size_t offset = i ? c.end[i - 1] : 0;
        if (length > PathCache::CAPACITY - offset) continue;
        std::memcpy(c.bytes + offset, output_buffer.data + start, length);
        c.end[i] = offset + length;
        c.revision[i] = nodes[i].revision;
        c.index[i] = nodes[i].index;
        c.valid = i + 1;
    }
}

[[noreturn]] void fail_write() {
    static const char message[] = "write error: <stdout>\n";
    ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    std::exit(2);
}

} // namespace

void reset_path_cache() { path_cache.valid = 0; }

void print_index(std::uint64_t number) {
    char digits[20];
    char* d = digits + sizeof digits;
    do {
        *--d = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number);
    write_output(d, static_cast<std::size_t>(digits + sizeof digits - d));
}

void print_record(const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    write_prefix(nodes, n - 1);
    const PathNode& own = nodes[n - 1];
    text_writer(own.name, own.name_length);
    char* o = reserve_output(3);
    o[0] = static_cast<char>(field_separator);
    o[1] = static_cast<char>(own.type);
    o[2] = static_cast<char>(field_separator);
    commit_output(o + 3);
    text_writer(value, length);
    put_output(static_cast<char>(record_separator));

    if (flush_each_record && !flush_output()) fail_write();
    if (output_buffer.failed) fail_write();
}

} // namespace jflat
