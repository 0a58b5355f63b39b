// libFuzzer target: any JSON document, jflat's records of it under several
// settings, and junflat of those records.
//
// Input layout: byte 0 picks the separators for the stripping writer's
// run, the field separator from the low four bits and the record separator
// from the high four, both from SEPARATORS (the same one twice means the
// next one for the record separator); byte 1 bit 0 adds -r to every run.
// The rest is the document. Inputs shorter than two bytes are documents
// under the first choices.
//
// For each of the settings (plain, -n, and the stripping writer with those
// separators, with -n too) the document is flattened in-process as jflat
// does it, and its records are given to junflat with the matching settings:
// - junflat accepts them, unless they are ambiguous (below), when the one
//   fault it may find is "records out of order";
// - when they are not ambiguous and the document was whole, jflat's records
//   of junflat's JSON are the same records: the structure, names, values
//   and order came back, as the round-trip tests define it.
//
// The records are ambiguous where a member name, as the records show it,
// begins with the name of an earlier member of the same object whose value
// is an object or an array, and goes on as a path through it would: with a
// "." for an object, and for an array with steps ("[" digits "]" or "[]",
// each followed by the end, by "." and a name, or by another step). Such a
// record reads as one inside that member: junflat places it there while the
// member is open, and refuses it as out of order once the member has closed
// (as for a record added after the end of its container), but for members
// beyond what it remembers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "jflat/flatten.h"
#include "jflat/unflatten.h"
#include "reader/reader.h"

namespace {

using namespace jflat;
using namespace jflat_fuzz;

// Separators that no path, type letter, number or literal holds.
constexpr unsigned char SEPARATORS[16] = {',', ';', '|', ':', ' ', '\t', '\n', 0x01,
                                          0x1f, 0x7f, 0x80, 0xff, '!', '#', '~', 0x00};

struct Settings {
    bool index = false, raw = false, stripped = false;
    unsigned char fs = '\t', rs = '\n';
};

// ---------------------------------------------------------------- names as records show them

void render_text(std::string& out, const char* bytes, std::size_t length, const Settings& s) {
    jflat_fuzz::render_text(out, bytes, length, {s.raw, s.stripped, s.fs, s.rs});
}

// ---------------------------------------------------------------- ambiguity

// "[" digits "]" or "[]" at the start of s: its length, or 0.
std::size_t index_length(const std::string& s, std::size_t at) {
    if (at >= s.size() || s[at] != '[') return 0;
    std::size_t i = at + 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i < s.size() && s[i] == ']' ? i + 1 - at : 0;
}

// Whether s from at on reads as steps from an array: index steps, and
// names after a ".", each name running to the next "." or index step.
bool steps_from_array(const std::string& s, std::size_t at) {
    bool array = true;
    for (;;) {
        if (array) {
            std::size_t step = index_length(s, at);
            if (!step) return false;
            at += step;
        } else {
            ++at;
            while (at < s.size() && s[at] != '.' && !(s[at] == '[' && index_length(s, at))) ++at;
        }
        if (at == s.size()) return true;
        if (s[at] != '.' && s[at] != '[') return false;
        array = s[at] == '[';
    }
}

struct Member {
    std::string name;
    bool is_array;
};

bool reads_through(const std::string& name, const Member& earlier) {
    const std::size_t n = earlier.name.size();
    if (name.size() <= n || name.compare(0, n, earlier.name) != 0) return false;
    return earlier.is_array ? steps_from_array(name, n) : name[n] == '.';
}

// ---------------------------------------------------------------- flattening

// The reader's events, for the names as the records show them.
struct Names {
    Settings settings;
    // For each open container, by depth: the members of an object so far
    // whose values are objects or arrays.
    std::vector<std::vector<Member>> containers;
    bool ambiguous = false;
};

bool on_value(void* context, const PathNode* nodes, std::size_t n, const char*, std::size_t) {
    Names& names = *static_cast<Names*>(context);
    names.containers.resize(n - 1);
    const PathNode& node = nodes[n - 1];
    if (n >= 2 && nodes[n - 2].type == TYPE_OBJECT) {
        Member member;
        render_text(member.name, node.name, node.name_length, names.settings);
        member.is_array = node.type == TYPE_ARRAY;
        std::vector<Member>& earlier = names.containers[n - 2];
        for (const Member& m : earlier)
            if (reads_through(member.name, m)) names.ambiguous = true;
        if (node.type == TYPE_OBJECT || node.type == TYPE_ARRAY) earlier.push_back(member);
    }
    names.containers.emplace_back();
    return true;
}

// Whether the records of the document under s are ambiguous.
bool ambiguous_records(const std::uint8_t* data, std::size_t size, const Settings& s) {
    Names names;
    names.settings = s;
    MemorySource memory = memory_of(data, size, 0);
    read_json(on_value, &names, memory.source());
    return names.ambiguous;
}

struct Flattened {
    int result;
    std::string records;
};

Flattened flatten_document(const std::uint8_t* data, std::size_t size, const Settings& s) {
    FlattenSettings settings;
    settings.show_index = s.index;
    settings.raw_output = s.raw;
    settings.text_writer = s.stripped ? WRITE_STRIPPED : WRITE_ESCAPED;
    settings.field_separator = s.fs;
    settings.record_separator = s.rs;
    Flattened flattened;
    MemorySource memory = memory_of(data, size, 0);
    flattened.result = flatten(memory.source(), settings, collector(flattened.records)).result;
    return flattened;
}

std::string unflatten_records(const std::string& records, const Settings& s, UnflattenOutcome& outcome) {
    UnflattenSettings settings;
    settings.compact = true;
    settings.escaped = !s.stripped;
    settings.field_separator = s.fs;
    settings.record_separator = s.rs;
    std::string json;
    MemorySource memory = memory_of(reinterpret_cast<const std::uint8_t*>(records.data()), records.size(), 0);
    outcome = unflatten(memory.source(), settings, collector(json));
    return json;
}

void check_way_back(const std::uint8_t* data, std::size_t size, const Settings& s) {
    Flattened first = flatten_document(data, size, s);
    if (first.result != FLATTEN_OK && first.result != FLATTEN_INVALID) return;
    UnflattenOutcome outcome;
    std::string json = unflatten_records(first.records, s, outcome);
    if (ambiguous_records(data, size, s)) {
        require(outcome.result == UNFLATTEN_OK ||
                    (outcome.result == UNFLATTEN_MALFORMED && std::string(outcome.reason) == "records out of order"),
                "junflat refuses jflat's ambiguous records other than as out of order");
        return;
    }
    if (outcome.result != UNFLATTEN_OK) {
        std::fprintf(stderr, "line %llu: %s\n", static_cast<unsigned long long>(outcome.line),
                     outcome.reason ? outcome.reason : "");
        fail("junflat refuses jflat's records");
    }
    if (first.result != FLATTEN_OK) return; // a document cut short comes back closed
    Flattened again = flatten_document(reinterpret_cast<const std::uint8_t*>(json.data()), json.size(), s);
    require(again.result == FLATTEN_OK, "jflat does not accept junflat's JSON");
    require(again.records == first.records, "jflat's records of junflat's JSON differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    unsigned char fs = SEPARATORS[0], rs = SEPARATORS[1];
    bool raw = false;
    if (size >= 2) {
        fs = SEPARATORS[data[0] & 15];
        rs = SEPARATORS[data[0] >> 4];
        if (rs == fs) rs = SEPARATORS[((data[0] >> 4) + 1) & 15];
        raw = data[1] & 1;
        data += 2;
        size -= 2;
    }
    Settings plain;
    plain.raw = raw;
    Settings indexed = plain;
    indexed.index = true;
    Settings stripped = plain;
    stripped.stripped = true;
    stripped.fs = fs;
    stripped.rs = rs;
    Settings stripped_indexed = stripped;
    stripped_indexed.index = true;
    for (const Settings& s : {plain, indexed, stripped, stripped_indexed}) check_way_back(data, size, s);
    return 0;
}
