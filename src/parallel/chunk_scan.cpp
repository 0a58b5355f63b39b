// The planner's scans of a chunk, by the blocks of chunk_blocks.h.
#include "parallel/chunk_scan.h"

#include "parallel/chunk_blocks.h"

namespace jflat {

void string_states_after(const unsigned char* bytes, std::size_t count, StringState after[STRING_STATES]) {
    // The escapes do not depend on whether a string is open, so one pass
    // serves both: from inside, every quote's meaning is the other way.
    // Only the parity of all the quotes matters, and that is the parity of
    // the exclusive or of their masks.
    std::uint64_t escape_next = 0;
    std::uint64_t quotes = 0;
    for_each_block(bytes, count, [&](const BlockMasks& m, std::size_t, unsigned length) __attribute__((always_inline)) {
        std::uint64_t escaped = escaped_bytes(m.backslash, escape_next);
        if (length < 64) escape_next = escaped >> length & 1;
        quotes ^= m.quote & ~escaped;
        return true;
    });
    bool parity = count_bits(quotes) & 1;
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

namespace {

void clear(ChunkReading& r) {
    r.before_cut = StackChange();
    r.after_cut = StackChange();
    r.has_cut = false;
    r.cut_offset = 0;
}

#if defined(JFLAT_CHUNK_SCAN_AVX2)
// Whether this processor runs read_both_ways_avx2(). Asked on every chunk:
// a few loads of what the run-time library found at start.
bool has_avx2_and_kin() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("pclmul");
}
#endif

} // namespace

std::size_t scan_structure(const unsigned char* bytes, std::size_t count, std::uint64_t offset, StringState from,
                           bool stop_after_comma, StackChange& change) {
    ChunkReading reading;
    clear(reading);
    StackTracker tracker(reading, stop_after_comma);
    StringTracker strings(from);
    for_each_block(bytes, count, [&](const BlockMasks& m, std::size_t at, unsigned length) __attribute__((always_inline)) {
        std::uint64_t in_string = strings.in_string(m, length);
        tracker.block(bytes + at, m.bracket, m.comma, ~in_string, offset + at);
        return !tracker.stopped && !reading.has_cut;
    });
    tracker.finish();
    change = reading.before_cut;
    return reading.has_cut ? static_cast<std::size_t>(reading.cut_offset - offset) : count;
}

void read_chunk_both_ways(const unsigned char* bytes, std::size_t count, std::uint64_t offset, bool document_start,
                          ChunkReading& outside, ChunkReading& inside) {
    clear(outside);
    clear(inside);
#if defined(JFLAT_CHUNK_SCAN_AVX2)
    if (has_avx2_and_kin()) return read_both_ways_avx2(bytes, count, offset, document_start, outside, inside);
#endif
    read_both_ways(bytes, count, offset, document_start, outside, inside);
}

} // namespace jflat
