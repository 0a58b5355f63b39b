// The planner's two scans of a chunk, 64 bytes at a time: a mask of each
// kind of byte that matters, the escaped bytes from the runs of
// backslashes, then the bytes inside strings as a running parity of the
// quotes that are not escaped.
//
// A backslash escapes the byte after it here wherever it stands; outside
// strings a valid document has none, so this reads every valid document
// right.
#include "parallel/chunk_scan.h"

#include <cstring>

#include "vectors/vectors.h"

#if defined(JFLAT_SSE2_TARGET) && !defined(JFLAT_SCALAR_VECTORS)
#include <emmintrin.h>
#define JFLAT_MASKS_SSE2 1
#endif

namespace jflat {

namespace {

// One bit per byte of a block of 64, byte 0 in bit 0.
struct BlockMasks {
    std::uint64_t quote, backslash, open, close, comma;
};

#ifdef JFLAT_MASKS_SSE2
inline std::uint64_t bits_of(__m128i flags, int part) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(flags))) << (16 * part);
}
#endif

inline BlockMasks masks_of(const unsigned char* block) {
    BlockMasks m = {0, 0, 0, 0, 0};
#ifdef JFLAT_MASKS_SSE2
    for (int part = 0; part < 4; ++part) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        // "[" and "{", "]" and "}" differ only in bit 5.
        __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
        m.quote |= bits_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), part);
        m.backslash |= bits_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), part);
        m.open |= bits_of(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), part);
        m.close |= bits_of(_mm_cmpeq_epi8(folded, _mm_set1_epi8('}')), part);
        m.comma |= bits_of(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), part);
    }
#else
    for (int i = 0; i < 64; ++i) {
        std::uint64_t bit = std::uint64_t(1) << i;
        unsigned char c = block[i];
        if (c == '"') m.quote |= bit;
        else if (c == '\\') m.backslash |= bit;
        else if ((c | 0x20) == '{') m.open |= bit;
        else if ((c | 0x20) == '}') m.close |= bit;
        else if (c == ',') m.comma |= bit;
    }
#endif
    return m;
}

// The bytes escaped by a backslash among the first length of a block, given
// whether byte 0 is (escape_next); escape_next then tells whether the byte
// after them is.
inline std::uint64_t escaped_bytes(std::uint64_t backslash, unsigned length, bool& escape_next) {
    std::uint64_t escaped = 0;
    if (escape_next) {
        escaped = 1;
        backslash &= ~std::uint64_t(1); // taken as the escaped byte, it starts no run
    }
    escape_next = false;
    while (backslash) {
        unsigned start = static_cast<unsigned>(__builtin_ctzll(backslash));
        std::uint64_t rest = ~(backslash >> start);
        unsigned run = rest ? static_cast<unsigned>(__builtin_ctzll(rest)) : 64 - start;
        unsigned end = start + run;
        if (run & 1) {
            if (end < length) escaped |= std::uint64_t(1) << end;
            else escape_next = true;
        }
        backslash = end < 64 ? backslash & (~std::uint64_t(0) << end) : 0;
    }
    return escaped;
}

// Bit i: whether an odd number of the bits up to i are set.
inline std::uint64_t running_parity(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The set bits of x, counted in a few instructions where the target has
// no instruction of its own for it (the builtin would call a function).
inline unsigned count_bits(std::uint64_t x) {
#if defined(__POPCNT__) || defined(__aarch64__)
    return static_cast<unsigned>(__builtin_popcountll(x));
#else
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
#endif
}

inline std::uint64_t below(unsigned bit) { return bit >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bit) - 1; }

// The blocks of 64 bytes of [bytes, bytes + count), the last one padded
// with bytes that matter to no scan.
template <typename Visit> void for_each_block(const unsigned char* bytes, std::size_t count, Visit visit) {
    std::size_t whole = count / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64)
        if (!visit(masks_of(bytes + at), at, 64u)) return;
    if (whole < count) {
        unsigned char last[64] = {};
        std::memcpy(last, bytes + whole, count - whole);
        visit(masks_of(last), whole, static_cast<unsigned>(count - whole));
    }
}

} // namespace

void string_states_after(const unsigned char* bytes, std::size_t count, StringState after[STRING_STATES]) {
    // The escapes do not depend on whether a string is open, so one pass
    // serves both: from inside, every quote's meaning is the other way.
    bool escape_next = false;
    unsigned parity = 0;
    for_each_block(bytes, count, [&](const BlockMasks& m, std::size_t, unsigned length) {
        std::uint64_t quotes = m.quote & ~escaped_bytes(m.backslash, length, escape_next);
        parity ^= static_cast<unsigned>(running_parity(quotes) >> 63);
        return true;
    });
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

// One reading of a chunk as it goes from block to block: the change it is
// adding to (before the cut, then after it).
struct StackTracker {
    ChunkReading& reading;
    bool wants_cut;
    StackChange* change;
    bool stopped = false; // beyond the limits: no document

    StackTracker(ChunkReading& r, bool cut) : reading(r), wants_cut(cut), change(&r.before_cut) {
        r.before_cut = StackChange();
        r.after_cut = StackChange();
        r.has_cut = false;
        r.cut_offset = 0;
    }

    void add_commas(std::uint64_t commas) {
        unsigned n = count_bits(commas);
        if (change->opened) change->opens[change->opened - 1].commas += n;
        else change->commas += n;
    }

    // The events of one block, among the bytes that this reading takes for
    // outside strings.
    void block(const unsigned char* bytes, const BlockMasks& m, std::uint64_t outside, std::uint64_t offset) {
        if (stopped) return;
        std::uint64_t commas = m.comma & outside;
        std::uint64_t events = (m.open | m.close) & outside;
        if (wants_cut && commas) {
            // Up to the first comma into before_cut, the rest after it.
            unsigned first = static_cast<unsigned>(__builtin_ctzll(commas));
            std::uint64_t upto = below(first + 1);
            take(bytes, m, commas & upto, events & upto, offset);
            if (stopped) return;
            change->stopped_at_comma = true;
            wants_cut = false;
            reading.has_cut = true;
            reading.cut_offset = offset + first + 1;
            change = &reading.after_cut;
            commas &= ~upto;
            events &= ~upto;
        }
        take(bytes, m, commas, events, offset);
    }

    void take(const unsigned char* bytes, const BlockMasks& m, std::uint64_t commas, std::uint64_t events,
              std::uint64_t offset) {
        while (events) {
            unsigned e = static_cast<unsigned>(__builtin_ctzll(events));
            events &= events - 1;
            std::uint64_t before = commas & below(e);
            if (before) {
                add_commas(before);
                commas &= ~before;
            }
            StackChange& c = *change;
            if (m.open >> e & 1) {
                if (c.opened == MAX_OPEN_CONTAINERS) {
                    c.beyond_limits = stopped = true;
                    return;
                }
                c.opens[c.opened++] = {bytes[e] == '[' ? TYPE_ARRAY : TYPE_OBJECT, offset + e, 0};
            } else if (c.opened) {
                --c.opened;
            } else {
                if (c.closed == MAX_OPEN_CONTAINERS) {
                    c.beyond_limits = stopped = true;
                    return;
                }
                c.closed_commas[c.closed++] = c.commas;
                c.commas = 0;
            }
        }
        if (commas) add_commas(commas);
    }
};

StringState state_of(bool inside, bool escaped) {
    return !inside ? OUTSIDE_STRING : escaped ? AFTER_BACKSLASH : INSIDE_STRING;
}

} // namespace

std::size_t scan_structure(const unsigned char* bytes, std::size_t count, std::uint64_t offset, StringState from,
                           bool stop_after_comma, StackChange& change) {
    ChunkReading reading;
    StackTracker tracker(reading, stop_after_comma);
    bool escape_next = from == AFTER_BACKSLASH;
    std::uint64_t inside = from != OUTSIDE_STRING ? ~std::uint64_t(0) : 0;
    for_each_block(bytes, count, [&](const BlockMasks& m, std::size_t at, unsigned length) {
        std::uint64_t quotes = m.quote & ~escaped_bytes(m.backslash, length, escape_next);
        std::uint64_t in_string = running_parity(quotes) ^ inside;
        inside = (in_string >> 63) ? ~std::uint64_t(0) : 0;
        tracker.block(bytes + at, m, ~in_string, offset + at);
        return !tracker.stopped && !reading.has_cut;
    });
    change = reading.before_cut;
    return reading.has_cut ? static_cast<std::size_t>(reading.cut_offset - offset) : count;
}

void read_chunk_both_ways(const unsigned char* bytes, std::size_t count, std::uint64_t offset, bool document_start,
                          ChunkReading& outside, ChunkReading& inside) {
    StackTracker from_outside(outside, !document_start), from_inside(inside, !document_start);
    bool escape_next = false;
    std::uint64_t carried = 0; // all ones when the reading from outside ends a block in a string
    for_each_block(bytes, count, [&](const BlockMasks& m, std::size_t at, unsigned length) {
        std::uint64_t quotes = m.quote & ~escaped_bytes(m.backslash, length, escape_next);
        std::uint64_t in_string = running_parity(quotes) ^ carried;
        carried = (in_string >> 63) ? ~std::uint64_t(0) : 0;
        from_outside.block(bytes + at, m, ~in_string, offset + at);
        from_inside.block(bytes + at, m, in_string, offset + at);
        return true;
    });
    outside.end = state_of(carried != 0, escape_next);
    inside.end = state_of(carried == 0, escape_next);
}

} // namespace jflat
