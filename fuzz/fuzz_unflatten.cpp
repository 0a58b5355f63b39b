// libFuzzer target: junflat on arbitrary records, under its settings and
// read sizes, with jflat's reader and record writer as the judge.
//
// Input layout: byte 0 chooses the settings and the read size, bytes 1 and
// 2 the field and record separators (used only with the stripping writer),
// byte 3 an allocation to refuse (below 128: number byte 3 / 2; otherwise
// none). The rest is the records. Inputs shorter than four bytes are records
// under the default settings.
//
// Each input is checked against:
// - the sanitizers (no crash, leak or undefined behaviour);
// - the conversion's contract: it accepts the records or finds one
//   malformed, releases every block it allocated, and gives the same JSON
//   and the same outcome however the input is split, and with the loop for
//   complete records turned off as with it on; of a malformed record it
//   writes nothing, however long; with an allocation refused, it reports
//   exhausted memory, having written the start of the whole JSON and
//   nothing else;
// - the way back and forth: when it accepts the records, jflat's reader
//   accepts every document it wrote (within jflat's limits), and junflat
//   of jflat's records of them gives the same JSON again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jflat/flatten.h"
#include "jflat/unflatten.h"
#include "fuzz_support.h"
#include "junflat/general_path.h"
#include "tracking_allocator.h"

namespace {

using namespace jflat;
using namespace jflat_fuzz;

struct Converted {
    UnflattenOutcome outcome;
    std::string json;
    std::size_t allocations;
};

Converted convert(const std::uint8_t* data, std::size_t size, const UnflattenSettings& settings, std::size_t chunk,
                  std::size_t refuse, bool by_general_path = false) {
    std::string json;
    MemorySource memory = memory_of(data, size, chunk);
    jflat_test::TrackingAllocator allocator;
    allocator.fail_at = refuse;
    UnflattenOutcome outcome =
        by_general_path ? unflatten_by_general_path(memory.source(), settings, collector(json), allocator.seam())
                        : unflatten(memory.source(), settings, collector(json), allocator.seam());
    require(outcome.result != UNFLATTEN_WRITE_ERROR, "output failed");
    require(allocator.foreign == 0, "reallocation or release of a block not handed out");
    require(allocator.live.empty(), "buffers not released");
    require(memory.position <= size, "read past the input");
    return {outcome, json, allocator.calls};
}

bool same_outcome(const UnflattenOutcome& a, const UnflattenOutcome& b) {
    return a.result == b.result && a.line == b.line && a.reason == b.reason;
}

// Whether jflat can take a document: nesting within its 63 containers,
// numbers within its 127 characters, and no \u0000, which it reads as no
// byte at all.
bool within_jflat_limits(const std::string& json) {
    int depth = 0, deepest = 0;
    std::size_t number = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (in_string) {
            if (c == '\\') {
                if (json.compare(i, 6, "\\u0000") == 0) return false;
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        bool number_char = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
        number = number_char ? number + 1 : 0;
        if (number > 127) return false;
        if (c == '"') in_string = true;
        if (c == '{' || c == '[') deepest = ++depth > deepest ? depth : deepest;
        if (c == '}' || c == ']') --depth;
    }
    return deepest <= 63;
}

// jflat's records of each line of compact JSON, as jflat -r writes them.
std::string jflat_records(const std::string& json) {
    FlattenSettings raw;
    raw.raw_output = true;
    std::string records;
    for (std::size_t start = 0; start < json.size();) {
        std::size_t end = json.find('\n', start);
        require(end != std::string::npos, "a document not ended by a new line");
        MemorySource memory;
        memory.data = reinterpret_cast<const unsigned char*>(json.data() + start);
        memory.size = end - start;
        FlattenOutcome outcome = flatten(memory.source(), raw, collector(records));
        require(outcome.result == FLATTEN_OK, "jflat does not accept junflat's JSON");
        start = end + 1;
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    UnflattenSettings settings;
    std::size_t chunk = 0, refuse = SIZE_MAX;
    if (size >= 4) {
        std::uint8_t flags = data[0];
        settings.compact = flags & 1;
        if (flags & 2) { // as after -F or -R
            settings.escaped = false;
            settings.field_separator = data[1];
            settings.record_separator = data[2];
        }
        chunk = read_sizes[(flags >> 2) & 7];
        if (data[3] < 128) refuse = data[3] >> 1;
        data += 4;
        size -= 4;
    }

    Converted whole = convert(data, size, settings, 0, SIZE_MAX);
    require(whole.outcome.result == UNFLATTEN_OK || whole.outcome.result == UNFLATTEN_MALFORMED,
            "unexpected result");

    // However the records arrive, the same JSON and outcome.
    Converted pieces = convert(data, size, settings, chunk ? chunk : 1, SIZE_MAX);
    require(same_outcome(pieces.outcome, whole.outcome), "outcome depends on the read size");
    require(pieces.json == whole.json, "JSON depends on the read size");

    // The loop for complete records places what the general path would:
    // with it off, the same JSON and the same outcome.
    Converted general = convert(data, size, settings, 0, SIZE_MAX, true);
    require(same_outcome(general.outcome, whole.outcome), "outcome depends on the loop for complete records");
    require(general.json == whole.json, "JSON depends on the loop for complete records");

    // A malformed record leaves nothing of itself: the JSON is that of the
    // records before it, as when a line that is no record at all (whose
    // fault is found before it writes) takes its place.
    if (whole.outcome.result == UNFLATTEN_MALFORMED) {
        std::string cut(reinterpret_cast<const char*>(data), size);
        const char separator = static_cast<char>(settings.record_separator);
        std::size_t start = 0;
        for (std::uint64_t line = 1; line < whole.outcome.line; ++line) start = cut.find(separator, start) + 1;
        char no_record = 'x';
        while (no_record == separator || no_record == static_cast<char>(settings.field_separator)) ++no_record;
        cut.resize(start);
        cut += no_record;
        Converted stopped = convert(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size(), settings, 0,
                                    SIZE_MAX);
        require(stopped.outcome.result == UNFLATTEN_MALFORMED && stopped.outcome.line == whole.outcome.line,
                "records before a malformed one read differently alone");
        require(stopped.json == whole.json, "part of a malformed record written");
    }

    // A refused allocation: exhausted memory, after the start of the JSON.
    if (refuse < whole.allocations) {
        Converted starved = convert(data, size, settings, chunk, refuse);
        require(starved.outcome.result == UNFLATTEN_NO_MEMORY, "refused allocation not reported");
        require(whole.json.compare(0, starved.json.size(), starved.json) == 0,
                "JSON before a refused allocation differs");
    }

    if (whole.outcome.result != UNFLATTEN_OK) return 0;
    std::string compact = whole.json;
    if (!settings.compact) {
        UnflattenSettings one_line = settings;
        one_line.compact = true;
        compact = convert(data, size, one_line, 0, SIZE_MAX).json;
    }
    if (!within_jflat_limits(compact)) return 0;
    std::string records = jflat_records(compact);
    UnflattenSettings escaped;
    escaped.compact = true;
    Converted again = convert(reinterpret_cast<const std::uint8_t*>(records.data()), records.size(), escaped, 0,
                              SIZE_MAX);
    require(again.outcome.result == UNFLATTEN_OK, "junflat does not accept jflat's records of its JSON");
    require(again.json == compact, "junflat of jflat of junflat's JSON is not the same JSON");
    return 0;
}
