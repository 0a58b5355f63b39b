// libFuzzer target: junflat -l (the records of JSON Lines back to JSON
// Lines) on arbitrary records, in order and on threads.
//
// Input layout: byte 0 chooses the read size (bits 0-2), the stripping
// writer with "," and ";" as separators (bit 3), the loop for complete
// records off (bit 4), and the threads of the reading in pieces (bits 5-6:
// 1 to 4); byte 1 the chunk size of the pieces (1 to 256 bytes). The rest
// is the records. Inputs shorter than two bytes are records under the
// default settings.
//
// Each input is checked against:
// - the sanitizers (no crash, leak or undefined behaviour);
// - the conversion's contract: it accepts the records or finds one
//   malformed, releases every block it allocated, and gives the same JSON
//   and outcome however the input is split, and with the loop for complete
//   records off as with it on;
// - the one-document rules: where no record has an empty path, the lines
//   are the elements of the one array whose records the input is, its own
//   record put first, as junflat -c writes it: the same elements, and the
//   same fault one record later with the same JSON before it;
// - the reading in pieces on threads, at any chunk size: the same JSON and
//   outcome as reading in order, every block released.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "jflat/unflatten.h"
#include "junflat/general_path.h"
#include "parallel/parallel_unlines.h"
#include "json_lines.h"
#include "tracking_allocator.h"

namespace {

using namespace jflat;
using namespace jflat_fuzz;

struct Converted {
    UnflattenOutcome outcome;
    std::string json;
};

Converted convert(const std::string& records, const UnflattenSettings& settings, std::size_t chunk,
                  bool by_general_path) {
    std::string json;
    MemorySource memory = memory_of(reinterpret_cast<const std::uint8_t*>(records.data()), records.size(), chunk);
    jflat_test::TrackingAllocator allocator;
    UnflattenOutcome outcome =
        by_general_path ? unflatten_by_general_path(memory.source(), settings, collector(json), allocator.seam())
                        : unflatten(memory.source(), settings, collector(json), allocator.seam());
    require(outcome.result == UNFLATTEN_OK || outcome.result == UNFLATTEN_MALFORMED, "neither accepted nor malformed");
    require(allocator.foreign == 0, "reallocation or release of a block not handed out");
    require(allocator.live.empty(), "buffers not released");
    return {outcome, json};
}

bool same_outcome(const UnflattenOutcome& a, const UnflattenOutcome& b) {
    return a.result == b.result && a.line == b.line && a.reason == b.reason;
}

struct MemoryFile {
    const std::string* bytes;
    static std::ptrdiff_t read_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
        const std::string& b = *static_cast<MemoryFile*>(context)->bytes;
        if (offset >= b.size()) return 0;
        std::size_t n = std::min<std::size_t>(capacity, b.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, b.data() + offset, n);
        return static_cast<std::ptrdiff_t>(n);
    }
};

// Whether a record of the input has an empty path: one that the array's
// records would take as a document of its own.
bool has_empty_path(const std::string& records, const UnflattenSettings& s) {
    bool at_start = true;
    for (std::size_t i = 0; i < records.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(records[i]);
        if (at_start && c == s.field_separator) return true;
        at_start = c == s.record_separator;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t options = size >= 2 ? data[0] : 0;
    std::size_t piece_chunk = size >= 2 ? data[1] + 1u : 64;
    const std::string records = size >= 2 ? std::string(reinterpret_cast<const char*>(data) + 2, size - 2)
                                          : std::string(reinterpret_cast<const char*>(data), size);
    UnflattenSettings settings;
    settings.lines = true;
    if (options & 8) {
        settings.escaped = false;
        settings.field_separator = ',';
        settings.record_separator = ';';
    }
    const std::size_t chunk = read_sizes[options & 7];
    const bool general = (options & 16) != 0;
    const unsigned threads = 1u + ((options >> 5) & 3u);

    Converted whole = convert(records, settings, 0, false);
    Converted split = convert(records, settings, chunk, general);
    require(same_outcome(whole.outcome, split.outcome) && whole.json == split.json,
            "the read size or the general path changed the lines");

    if (!has_empty_path(records, settings)) {
        UnflattenSettings one = settings;
        one.lines = false;
        one.compact = true;
        const std::string own = std::string(1, static_cast<char>(one.field_separator)) + "a" +
                                std::string(1, static_cast<char>(one.field_separator)) +
                                std::string(1, static_cast<char>(one.record_separator));
        Converted array = convert(own + records, one, chunk, general);
        require(jflat_test::as_lines(array.json) == whole.json, "the lines are not the array's elements");
        require(array.outcome.result == whole.outcome.result, "the array's records end otherwise");
        if (whole.outcome.result == UNFLATTEN_MALFORMED)
            require(array.outcome.line == whole.outcome.line + 1 && array.outcome.reason == whole.outcome.reason,
                    "the array's records fail elsewhere");
    }

    MemoryFile memory{&records};
    PositionedFile file{MemoryFile::read_at, &memory};
    LinesParallelSettings parallel;
    parallel.threads = threads;
    parallel.chunk_size = piece_chunk;
    std::string json;
    jflat_test::TrackingAllocator allocator;
    LinesParallelOutcome pieces =
        unflatten_lines_in_parallel(file, 0, records.size(), settings, collector(json), parallel, allocator.seam());
    require(pieces.ran, "the reading in pieces did not run");
    require(allocator.foreign == 0, "reallocation or release of a block not handed out, in pieces");
    require(allocator.live.empty(), "buffers not released, in pieces");
    require(same_outcome(pieces.outcome, whole.outcome), "the reading in pieces ends otherwise");
    require(json == whole.json, "the reading in pieces writes otherwise");
    return 0;
}
