// The planner's scans of a chunk, by the walk of chunk_blocks.h on the
// target's blocks of 64 bytes.
#include "parallel/chunk_scan.h"

#include "parallel/chunk_blocks.h"
#include "vectors/vectors.h"

namespace jflat {

#if defined(JFLAT_CHUNK_SCAN_AVX2)
// The reading both ways on the blocks of processors with AVX2, BMI2, POPCNT
// and PCLMUL (chunk_scan_avx2.cpp): only for processors that have them.
void read_both_ways_avx2(const unsigned char* bytes, std::size_t count, std::uint64_t offset, bool document_start,
                         ChunkReading& outside, ChunkReading& inside);
#endif

namespace {

using TargetBlocks = vectors::Blocks;

void read_both_ways_on_target(const unsigned char* bytes, std::size_t count, std::uint64_t offset,
                              bool document_start, ChunkReading& outside, ChunkReading& inside) {
    read_both_ways<TargetBlocks>(bytes, count, offset, document_start, outside, inside);
}

void clear(ChunkReading& r) {
    r.before_cut = StackChange();
    r.after_cut = StackChange();
    r.has_cut = false;
    r.cut_offset = 0;
}

} // namespace

void string_states_after(const unsigned char* bytes, std::size_t count, StringState after[STRING_STATES]) {
    // The escapes do not depend on whether a string is open, so one pass
    // serves both: from inside, every quote's meaning is the other way.
    // Only the parity of all the quotes matters, and that is the parity of
    // the exclusive or of their masks.
    std::uint64_t escape_next = 0;
    std::uint64_t quotes = 0;
    for_each_block<TargetBlocks>(bytes, count, [&](const BlockMasks& m, std::size_t, unsigned length)
                                                   __attribute__((always_inline)) {
        std::uint64_t escaped = escaped_bytes(m.backslash, escape_next);
        if (length < 64) escape_next = escaped >> length & 1;
        quotes ^= m.quote & ~escaped;
        return true;
    });
    bool parity = TargetBlocks::count_bits(quotes) & 1;
    auto state = [](bool inside, bool escaped) {
        return !inside ? OUTSIDE_STRING : escaped ? AFTER_BACKSLASH : INSIDE_STRING;
    };
    after[OUTSIDE_STRING] = state(parity, escape_next);
    after[INSIDE_STRING] = state(!parity, escape_next);
    // After a backslash the first byte is escaped: that changes only
    // whether the byte after the leading run of backslashes is.
    std::size_t run = 0;
    while (run < count && bytes[run] == '\\') ++run;
    bool flipped_quote = run < count && bytes[run] == '"';
    bool escaped_end = run == count ? !escape_next : escape_next;
    after[AFTER_BACKSLASH] = state(!parity != flipped_quote, escaped_end);
}

std::size_t scan_structure(const unsigned char* bytes, std::size_t count, std::uint64_t offset, StringState from,
                           bool stop_after_comma, StackChange& change) {
    ChunkReading reading;
    clear(reading);
    StackTracker<TargetBlocks> tracker(reading, stop_after_comma);
    StringTracker<TargetBlocks> strings(from);
    for_each_block<TargetBlocks>(bytes, count, [&](const BlockMasks& m, std::size_t at, unsigned length)
                                                   __attribute__((always_inline)) {
        std::uint64_t in_string = strings.in_string(m, length);
        tracker.block(bytes + at, m.bracket, m.comma, ~in_string, offset + at);
        return !tracker.stopped && !reading.has_cut;
    });
    tracker.finish();
    change = reading.before_cut;
    return reading.has_cut ? static_cast<std::size_t>(reading.cut_offset - offset) : count;
}

ChunkScanner chunk_scanner() {
#if defined(JFLAT_CHUNK_SCAN_AVX2)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
        __builtin_cpu_supports("pclmul"))
        return read_both_ways_avx2;
#endif
    return read_both_ways_on_target;
}

ChunkScanner target_chunk_scanner() { return read_both_ways_on_target; }

void read_chunk_both_ways(ChunkScanner scanner, const unsigned char* bytes, std::size_t count, std::uint64_t offset,
                          bool document_start, ChunkReading& outside, ChunkReading& inside) {
    clear(outside);
    clear(inside);
    scanner(bytes, count, offset, document_start, outside, inside);
}

} // namespace jflat
