// libFuzzer target: the reader and the record writers together, under every
// combination of output settings.
//
// Input layout: byte 0 chooses the settings and the read size, byte 1 the
// field separator and byte 2 the record separator (both used only with the
// stripping writer), byte 3 an allocation to refuse (below 64: that one;
// otherwise none). The rest is the document. Inputs shorter than four bytes
// are documents under the default settings.
//
// Each input is checked against:
// - the sanitizers (no crash, leak or undefined behaviour);
// - the reader's contract: a result it may give, every buffer released,
//   well-formed node stacks and values, the same events however the input
//   is split, and after a refused allocation READ_NO_MEMORY with only a
//   prefix of the events;
// - the record format: flatten's output equals records rendered here from
//   the events and the settings, and with TAB and LF as separators every
//   record holds exactly two TABs and one LF; flatten's outcome follows the
//   reader's result, and after a refused allocation it is FLATTEN_NO_MEMORY
//   with only a prefix of the records written;
// - the record views: flatten_records hands over the very records flatten
//   writes, field by field, and flatten_record_batches in its batches.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "jflat/flatten.h"
#include "output/text_kernel.h"
#include "reader/reader.h"
#include "tracking_allocator.h"

namespace {

using namespace jflat;
using namespace jflat_fuzz;
// ---------------------------------------------------------------- settings

struct Settings {
    bool index = false, raw = false, each = false, stripped = false;
    int fs = 9, rs = 10;
};

FlattenSettings settings_of(const Settings& s) {
    FlattenSettings settings;
    settings.show_index = s.index;
    settings.raw_output = s.raw;
    settings.flush_each_record = s.each;
    settings.text_writer = s.stripped ? WRITE_STRIPPED : WRITE_ESCAPED;
    settings.field_separator = static_cast<unsigned char>(s.fs);
    settings.record_separator = static_cast<unsigned char>(s.rs);
    return settings;
}

// ---------------------------------------------------------------- rendering

void render_text(std::string& out, const char* bytes, std::size_t length, const Settings& s) {
    jflat_fuzz::render_text(out, bytes, length,
                            {s.raw, s.stripped, static_cast<unsigned char>(s.fs), static_cast<unsigned char>(s.rs)});
}

// A name or value as a record shows it: as it is if the reader put it
// through the writer's byte map, rendered here otherwise.
void render_text_of(std::string& out, const char* bytes, std::size_t length, bool mapped, const Settings& s) {
    if (mapped) out.append(bytes, length);
    else render_text(out, bytes, length, s);
}

void render_record(std::string& out, const PathNode* nodes, std::size_t n, const char* value,
                   std::size_t length, const Settings& s) {
    for (std::size_t i = 0; i < n; ++i) {
        render_text_of(out, nodes[i].name, nodes[i].name_length, nodes[i].name_mapped, s);
        if (i + 1 == n) break;
        if (nodes[i].type == TYPE_OBJECT) {
            out += '.';
        } else {
            out += '[';
            if (s.index) out += std::to_string(nodes[i].index);
            out += ']';
        }
    }
    out += static_cast<char>(s.fs);
    out += static_cast<char>(nodes[n - 1].type);
    out += static_cast<char>(s.fs);
    render_text_of(out, value, length, nodes[n - 1].value_mapped, s);
    out += static_cast<char>(s.rs);
}

// ---------------------------------------------------------------- events

// What one reading saw, and the records rendered here from it.
struct Current {
    Settings settings;
    std::string events;   // every event, serialised
    std::size_t count = 0;
    std::string expected; // the records rendered here
};


bool is_type(int t) {
    return t == TYPE_OBJECT || t == TYPE_ARRAY || t == TYPE_STRING || t == TYPE_NUMBER ||
           t == TYPE_BOOLEAN || t == TYPE_NULL;
}

void check_event(const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    require(n >= 1 && n <= MAX_NODES, "node count out of range");
    for (std::size_t i = 0; i < n; ++i) {
        const PathNode& node = nodes[i];
        require(node.name != nullptr, "node without a name");
        require(std::strlen(node.name) == node.name_length, "name length and NUL disagree");
        require(is_type(node.type), "unknown node type");
        if (i + 1 < n) require(node.type == TYPE_OBJECT || node.type == TYPE_ARRAY, "open node not a container");
        if (i == 0 || nodes[i - 1].type == TYPE_ARRAY) require(node.name_length == 0, "named array element or root");
    }
    require(value != nullptr && value[length] == '\0', "value not NUL-terminated");
    switch (nodes[n - 1].type) {
    case TYPE_OBJECT:
    case TYPE_ARRAY:
        require(length == 0, "container with a value");
        break;
    case TYPE_BOOLEAN:
        require(!std::strcmp(value, "true") || !std::strcmp(value, "false"), "bad boolean text");
        break;
    case TYPE_NULL:
        require(!std::strcmp(value, "null"), "bad null text");
        break;
    case TYPE_NUMBER:
        require(length >= 1 && length <= MAX_NUMBER_LENGTH, "number length");
        require(std::strspn(value, "0123456789eE+-.") == length, "number with a foreign character");
        require(value[0] == '-' || (value[0] >= '0' && value[0] <= '9'), "number starting wrongly");
        break;
    default: // strings: decoded code point 0 gives no byte, raw NUL is refused
        require(std::memchr(value, 0, length) == nullptr, "NUL inside a string");
        break;
    }
}

bool on_value(void* context, const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    Current& current = *static_cast<Current*>(context);
    check_event(nodes, n, value, length);
    // Texts as records show them, so that events compare whether or not
    // the reader put them through the map (it does not for texts split over
    // reads).
    std::string& e = current.events;
    for (std::size_t i = 0; i < n; ++i) {
        e += static_cast<char>(nodes[i].type);
        e += std::to_string(nodes[i].index);
        render_text_of(e, nodes[i].name, nodes[i].name_length, nodes[i].name_mapped, current.settings);
        e += '\0';
    }
    e += '=';
    render_text_of(e, value, length, nodes[n - 1].value_mapped, current.settings);
    e += '\n';
    ++current.count;
    render_record(current.expected, nodes, n, value, length, current.settings);
    return true;
}

struct Read {
    int result;
    std::string events;
    std::size_t count;
    std::size_t allocations;
    std::string expected;
};

// The reader alone, with the byte map that flatten gives it.
Read read_document(const std::uint8_t* data, std::size_t size, std::size_t chunk, std::size_t refuse,
                   const Settings& s, const ByteMap& map) {
    Current current;
    current.settings = s;
    MemorySource memory = memory_of(data, size, chunk);
    jflat_test::TrackingAllocator allocator;
    allocator.fail_at = refuse;
    int result = read_json(on_value, &current, memory.source(), allocator.seam(), &map);
    require(allocator.foreign == 0, "reallocation or release of a block not handed out");
    require(allocator.live.empty(), "buffers not released");
    require(memory.position <= size, "read past the input");
    return {result, current.events, current.count, allocator.calls, current.expected};
}

struct Flattened {
    FlattenOutcome outcome;
    std::string records;
    std::size_t allocations;
};

Flattened flatten_document(const std::uint8_t* data, std::size_t size, std::size_t chunk, std::size_t refuse,
                           const FlattenSettings& settings) {
    Flattened got;
    MemorySource memory = memory_of(data, size, chunk);
    jflat_test::TrackingAllocator allocator;
    allocator.fail_at = refuse;
    got.outcome = flatten(memory.source(), settings, collector(got.records), allocator.seam());
    require(allocator.foreign == 0, "flatten: reallocation or release of a block not handed out");
    require(allocator.live.empty(), "flatten: blocks not released");
    got.allocations = allocator.calls;
    return got;
}

// Each view put together again as the record it stands for.
bool append_view(void* context, const RecordView& view) noexcept {
    auto& joined = *static_cast<std::pair<std::string, const Settings*>*>(context);
    joined.first.append(view.path, view.path_length);
    joined.first += static_cast<char>(joined.second->fs);
    joined.first += view.type;
    joined.first += static_cast<char>(joined.second->fs);
    joined.first.append(view.value, view.value_length);
    joined.first += static_cast<char>(joined.second->rs);
    return true;
}

// The records of each batch, one after another; a batch larger than its
// bound, or a view whose path does not begin its record, is a fault.
struct Batches {
    std::string records;
    std::size_t bound;
};

bool append_batch(void* context, const jflat_record* records, std::size_t count) noexcept {
    auto& b = *static_cast<Batches*>(context);
    require(count >= 1 && count <= b.bound, "a batch outside its bound");
    for (std::size_t i = 0; i < count; ++i) {
        const jflat_record& r = records[i];
        require(r.path == r.record && r.path_length < r.record_length, "a view's path is not its record's");
        b.records.append(r.record, r.record_length);
    }
    return true;
}

// With TAB and LF as separators every record is three fields and a line.
void check_lines(const std::string& out, std::size_t records) {
    std::size_t lines = 0, tabs = 0;
    for (char c : out) {
        if (c == '\n') {
            require(tabs == 2, "a record without exactly two TABs");
            ++lines;
            tabs = 0;
        } else if (c == '\t') {
            ++tabs;
        }
    }
    require(tabs == 0 && (out.empty() || out.back() == '\n'), "output not ended by a record separator");
    require(lines == records, "not one LF per record");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Settings s;
    std::size_t chunk = 0, refuse = SIZE_MAX;
    if (size >= 4) {
        std::uint8_t flags = data[0];
        s.index = flags & 1;
        s.raw = flags & 2;
        s.each = flags & 4;
        s.stripped = flags & 8; // as after -F or -R
        if (s.stripped) {
            if (flags & 16) s.fs = data[1];
            if (flags & 32) s.rs = data[2];
        }
        chunk = read_sizes[(flags >> 6) | ((data[3] & 1) << 2)];
        if (data[3] < 128) refuse = data[3] >> 1;
        data += 4;
        size -= 4;
    }

    const FlattenSettings settings = settings_of(s);
    WriterTable table;
    build_writer_table(table, settings);

    Read printed = read_document(data, size, chunk, SIZE_MAX, s, table.map);
    require(printed.result == READ_OK || printed.result == READ_INVALID, "unexpected result");

    // flatten writes those records, with the outcome the reader's result
    // makes.
    Flattened flattened = flatten_document(data, size, chunk, SIZE_MAX, settings);
    require(flattened.outcome.result == (printed.result == READ_OK ? FLATTEN_OK : FLATTEN_INVALID),
            "flatten's outcome differs from the reader's result");
    if (flattened.records != printed.expected) fail("records differ from the record format");
    if (s.fs == 9 && s.rs == 10) check_lines(flattened.records, printed.count);

    // The views are the same records, field by field.
    std::pair<std::string, const Settings*> joined{std::string(), &s};
    MemorySource memory = memory_of(data, size, chunk);
    FlattenOutcome viewed = flatten_records(memory.source(), settings, append_view, &joined);
    require(viewed.result == flattened.outcome.result, "flatten_records' outcome differs from flatten's");
    require(joined.first == flattened.records, "record views differ from the records");

    // And the records of the batches, under a bound of 1 to 8.
    Batches batches{std::string(), std::size_t(1) + size % 8};
    MemorySource batched_memory = memory_of(data, size, chunk);
    FlattenOutcome batched = flatten_record_batches(batched_memory.source(), settings, batches.bound, append_batch,
                                                    &batches);
    require(batched.result == flattened.outcome.result, "flatten_record_batches' outcome differs from flatten's");
    require(batches.records == flattened.records, "the records of the batches differ from the records");

    // The same document one byte per read.
    Read bytewise = read_document(data, size, 1, SIZE_MAX, s, table.map);
    require(bytewise.result == printed.result, "result depends on the read size");
    require(bytewise.events == printed.events, "events depend on the read size");

    // A refused allocation: the reader stops there, with what came before.
    if (refuse < printed.allocations) {
        Read starved = read_document(data, size, chunk, refuse, s, table.map);
        require(starved.result == READ_NO_MEMORY, "refused allocation not reported");
        require(starved.allocations == refuse + 1, "reader went on after a refused allocation");
        require(printed.events.compare(0, starved.events.size(), starved.events) == 0,
                "events before a refused allocation differ");
    }
    if (refuse < flattened.allocations) {
        Flattened starved = flatten_document(data, size, chunk, refuse, settings);
        require(starved.outcome.result == FLATTEN_NO_MEMORY, "flatten: refused allocation not reported");
        require(flattened.records.compare(0, starved.records.size(), starved.records) == 0,
                "flatten: records before a refused allocation differ");
    }
    return 0;
}
