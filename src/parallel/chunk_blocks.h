// The chunk scan's walk over blocks of 64 bytes: a mask of each kind of
// byte that matters, the escaped bytes from the runs of backslashes, then
// the bytes inside strings as a running parity of the quotes that are not
// escaped. All of it is word arithmetic on the masks without a branch; only
// the brackets a reading takes for structure are walked one by one.
//
// The walk is written once, over the vector layer's blocks of 64 bytes
// (the Blocks of src/vectors/, V below): their masks, prefix XOR and count
// of bits. Each file that includes this compiles its own copy (everything
// here is internal to it) on the blocks it names: chunk_scan.cpp on the
// target's (vectors::Blocks), chunk_scan_avx2.cpp on those of x86-64
// processors with AVX2, which a run picks when it starts on one.
//
// A backslash escapes the byte after it here wherever it stands; outside
// strings a valid document has none, so this reads every valid document
// right.
#ifndef JFLAT_PARALLEL_CHUNK_BLOCKS_H
#define JFLAT_PARALLEL_CHUNK_BLOCKS_H

#include <cstdint>
#include <cstring>

#include "parallel/chunk_scan.h"

namespace jflat {

namespace {

constexpr std::uint64_t EVEN_BITS = 0x5555555555555555u;
constexpr std::uint64_t ODD_BITS = ~EVEN_BITS;

// One bit per byte of a block of 64, byte 0 in bit 0. A bracket is any of
// "[", "]", "{" and "}"; which one it is, the walk reads from the byte.
struct BlockMasks {
    std::uint64_t quote, backslash, bracket, comma;
};

template <class V> __attribute__((always_inline)) inline BlockMasks masks_of(const unsigned char* block) {
    typename V::Bytes bytes = V::load(block);
    // "[" and "{", "]" and "}" differ only in bit 5.
    typename V::Bytes folded = V::with_bits_set(bytes, 0x20);
    return {V::mask(V::equal(bytes, '"')), V::mask(V::equal(bytes, '\\')),
            V::mask(V::equal(folded, '{') | V::equal(folded, '}')), V::mask(V::equal(bytes, ','))};
}

// The bytes of a block escaped by a backslash, given whether its byte 0
// is (escape_next, 0 or 1); escape_next then tells whether the byte after
// the block is. A run of backslashes escapes the byte after it when it is
// odd. Adding its first bit to a run carries to the byte just after it;
// the run is odd where that byte lies on the other parity of place than
// the run's start, so runs starting on even and on odd places go apart.
// One of the latter that reaches the block's end carries out of it, odd.
inline std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t& escape_next) {
    backslash &= ~escape_next; // taken as the escaped byte, it starts no run
    std::uint64_t starts = backslash & ~(backslash << 1);
    std::uint64_t after_even = backslash + (starts & EVEN_BITS);
    std::uint64_t after_odd = backslash + (starts & ODD_BITS);
    std::uint64_t escaped = ((after_even & ODD_BITS) | (after_odd & EVEN_BITS)) & ~backslash;
    escaped |= escape_next;
    escape_next = after_odd < backslash;
    return escaped;
}

// The set bits of the commas between two brackets, most often none or
// one: where counting them takes more than an instruction, a test saves
// the count then.
template <class V> inline unsigned count_bits_of_few(std::uint64_t x) {
    if constexpr (V::BIT_COUNT_INSTRUCTION) return V::count_bits(x);
    else return x & (x - 1) ? V::count_bits(x) : x != 0;
}

// The strings of a chunk block by block: which bytes are inside one,
// starting from a given state.
template <class V> struct StringTracker {
    std::uint64_t escape_next;
    std::uint64_t inside; // all ones when the block before ended inside a string

    explicit StringTracker(StringState from)
        : escape_next(from == AFTER_BACKSLASH), inside(from != OUTSIDE_STRING ? ~std::uint64_t(0) : 0) {}

    // The bytes of the first length of a block inside strings, the quotes
    // that open them among them and those that close them not. A block
    // shorter than 64 is padded with bytes of none of the kinds above, so
    // that the byte after a run of backslashes that ends it is past it.
    std::uint64_t in_string(const BlockMasks& m, unsigned length) {
        std::uint64_t escaped = escaped_bytes(m.backslash, escape_next);
        if (length < 64) escape_next = escaped >> length & 1;
        std::uint64_t in = V::prefix_xor(m.quote & ~escaped) ^ inside;
        inside = 0 - (in >> 63);
        return in;
    }

    // The state after the blocks so far, and that of the reading that
    // started inside a string, where every byte stands the other way.
    StringState state() const { return state_of(inside != 0); }
    StringState state_the_other_way() const { return state_of(inside == 0); }
    StringState state_of(bool in) const { return !in ? OUTSIDE_STRING : escape_next ? AFTER_BACKSLASH : INSIDE_STRING; }
};

// Calls block(masks, at, length) for the blocks of 64 bytes of [bytes,
// bytes + count), the last one padded, until it returns false.
template <class V, typename Block>
__attribute__((always_inline)) inline void for_each_block(const unsigned char* bytes, std::size_t count, Block block) {
    std::size_t whole = count / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64)
        if (!block(masks_of<V>(bytes + at), at, 64u)) return;
    if (whole < count) {
        unsigned char last[64] = {};
        std::memcpy(last, bytes + whole, count - whole);
        block(masks_of<V>(last), whole, static_cast<unsigned>(count - whole));
    }
}

// One reading of a chunk as it goes from block to block: the change it is
// adding to (before the cut, then after it), which the caller has cleared.
template <class V> struct StackTracker {
    ChunkReading& reading;
    StackChange* change;
    bool wants_cut;
    bool stopped = false; // beyond the limits: no document
    bool plain;           // neither of the two: the common case, tested once
    // The counts that every bracket changes, written to the change only
    // when it is done with them.
    std::size_t opened = 0, closed = 0;
    std::uint64_t commas = 0; // of the innermost open container, or of the level the change started in
    // Those of the levels around it while it is open: outer_commas[d] for
    // the level that the container at depth d + 1 stands in.
    std::uint64_t outer_commas[MAX_OPEN_CONTAINERS];

    StackTracker(ChunkReading& r, bool cut) : reading(r), change(&r.before_cut), wants_cut(cut), plain(!cut) {}

    // The events of one block (its brackets and commas), among the bytes
    // that this reading takes for outside strings.
    __attribute__((always_inline)) void block(const unsigned char* bytes, std::uint64_t brackets, std::uint64_t commas_here,
                                              std::uint64_t outside, std::uint64_t offset) {
        std::uint64_t block_commas = commas_here & outside;
        std::uint64_t events = brackets & outside;
        if (!plain) {
            if (stopped) return;
            if (block_commas) {
                cut(bytes, block_commas, events, offset);
                if (stopped) return;
            }
        }
        // Most blocks have no bracket under one of the two readings.
        if (events) take(bytes, block_commas, events, offset);
        else if (block_commas) commas += V::count_bits(block_commas);
    }

    // Up to the first comma into before_cut, the rest of the block after it.
    void cut(const unsigned char* bytes, std::uint64_t& block_commas, std::uint64_t& events, std::uint64_t offset) {
        std::uint64_t first = block_commas & (0 - block_commas);
        std::uint64_t upto = first | (first - 1);
        take(bytes, block_commas & upto, events & upto, offset);
        if (stopped) return;
        change->stopped_at_comma = true;
        finish();
        wants_cut = false;
        plain = true;
        reading.has_cut = true;
        reading.cut_offset = offset + static_cast<unsigned>(__builtin_ctzll(first)) + 1;
        change = &reading.after_cut;
        opened = closed = 0;
        commas = 0;
        block_commas &= ~upto;
        events &= ~upto;
    }

    // The brackets one by one, and the commas between them to the
    // container they stand in. The counts are copied into locals, which
    // no store into the change can alias.
    __attribute__((always_inline)) void take(const unsigned char* bytes, std::uint64_t block_commas,
                                             std::uint64_t events, std::uint64_t offset) {
        StackChange& c = *change;
        std::size_t depth = opened, left = closed;
        std::uint64_t count = commas;
        while (events) {
            unsigned e = static_cast<unsigned>(__builtin_ctzll(events));
            events &= events - 1;
            std::uint64_t before = block_commas & ((std::uint64_t(1) << e) - 1);
            block_commas ^= before;
            count += count_bits_of_few<V>(before);
            unsigned char bracket = bytes[e];
            if (bracket & 2) { // "[" or "{"
                if (depth == MAX_OPEN_CONTAINERS) return stop(depth, left, count);
                outer_commas[depth] = count;
                // Its commas are written when it closes or at the end.
                c.opens[depth].type = bracket & 0x20 ? TYPE_OBJECT : TYPE_ARRAY;
                c.opens[depth++].offset = offset + e;
                count = 0;
            } else if (depth) {
                c.opens[--depth].commas = count;
                count = outer_commas[depth];
            } else {
                if (left == MAX_OPEN_CONTAINERS) return stop(depth, left, count);
                c.closed_commas[left++] = count;
                count = 0;
            }
        }
        opened = depth;
        closed = left;
        commas = count + count_bits_of_few<V>(block_commas);
    }

    void stop(std::size_t depth, std::size_t left, std::uint64_t count) {
        change->beyond_limits = stopped = true;
        plain = false;
        opened = depth;
        closed = left;
        commas = count;
        finish();
    }

    // Writes the counts to the change.
    void finish() {
        change->opened = opened;
        change->closed = closed;
        if (!opened) {
            change->commas = commas;
            return;
        }
        change->commas = outer_commas[0];
        for (std::size_t d = 1; d < opened; ++d) change->opens[d - 1].commas = outer_commas[d];
        change->opens[opened - 1].commas = commas;
    }
};

// What the readings of a chunk walk, for a batch of its blocks.
constexpr std::size_t BATCH_BLOCKS = 64;
struct BlockBatch {
    std::uint64_t in_string[BATCH_BLOCKS], brackets[BATCH_BLOCKS], commas[BATCH_BLOCKS];
};

// Both readings of a chunk, on readings the caller has cleared (what a
// ChunkScanner does, chunk_scan.h). A batch of blocks at a time: first the
// masks and strings of all of them, then each reading's walk over them. In
// one loop, the two readings' counts and the strings' carries do not all
// fit in registers, and each block waits on their stores and loads; in
// three loops, each keeps what it carries in registers.
template <class V>
inline void read_both_ways(const unsigned char* bytes, std::size_t count, std::uint64_t offset, bool document_start,
                           ChunkReading& outside, ChunkReading& inside) {
    StackTracker<V> from_outside(outside, !document_start), from_inside(inside, !document_start);
    StringTracker<V> strings(OUTSIDE_STRING);
    BlockBatch batch;
    auto keep = [&](std::size_t i, const BlockMasks& m, unsigned length) __attribute__((always_inline)) {
        batch.in_string[i] = strings.in_string(m, length);
        batch.brackets[i] = m.bracket;
        batch.commas[i] = m.comma;
    };
    // Each byte is inside a string under exactly one of the two readings.
    auto walk = [&](std::size_t at, std::size_t blocks) __attribute__((always_inline)) {
        for (std::size_t i = 0; i < blocks; ++i)
            from_outside.block(bytes + at + 64 * i, batch.brackets[i], batch.commas[i], ~batch.in_string[i],
                               offset + at + 64 * i);
        for (std::size_t i = 0; i < blocks; ++i)
            from_inside.block(bytes + at + 64 * i, batch.brackets[i], batch.commas[i], batch.in_string[i],
                              offset + at + 64 * i);
    };
    const std::size_t whole = count / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64 * BATCH_BLOCKS) {
        std::size_t blocks = (whole - at) / 64 < BATCH_BLOCKS ? (whole - at) / 64 : BATCH_BLOCKS;
        for (std::size_t i = 0; i < blocks; ++i) keep(i, masks_of<V>(bytes + at + 64 * i), 64u);
        walk(at, blocks);
    }
    if (whole < count) {
        unsigned char last[64] = {};
        std::memcpy(last, bytes + whole, count - whole);
        keep(0, masks_of<V>(last), static_cast<unsigned>(count - whole));
        walk(whole, 1);
    }
    from_outside.finish();
    from_inside.finish();
    outside.end = strings.state();
    inside.end = strings.state_the_other_way();
}

} // namespace

} // namespace jflat

#endif
