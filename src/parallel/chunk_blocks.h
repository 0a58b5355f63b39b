// The chunk scan's work on blocks of 64 bytes: a mask of each kind of byte
// that matters, the escaped bytes from the runs of backslashes, then the
// bytes inside strings as a running parity of the quotes that are not
// escaped. All of it is word arithmetic on the masks without a branch; only
// the brackets a reading takes for structure are walked one by one.
//
// Each file that includes this compiles its own copy (everything here is
// internal to it), with the instructions its own flags allow: the masks by
// AVX2, SSE2, NEON or portable word arithmetic, the running parity by a
// carry-less product where there is one, the counts of bits by the
// processor's own instruction where there is one. chunk_scan.cpp builds it
// for the target; chunk_scan_avx2.cpp once more for x86-64 processors
// that have AVX2, which the program picks when it runs on one.
//
// A backslash escapes the byte after it here wherever it stands; outside
// strings a valid document has none, so this reads every valid document
// right.
#ifndef JFLAT_PARALLEL_CHUNK_BLOCKS_H
#define JFLAT_PARALLEL_CHUNK_BLOCKS_H

#include <cstdint>
#include <cstring>

#include "parallel/chunk_scan.h"
#include "vectors/vectors.h"

#if defined(__AVX2__) && !defined(JFLAT_SCALAR_VECTORS)
#include <immintrin.h>
#define JFLAT_MASKS_AVX2 1
#elif defined(JFLAT_SSE2_TARGET) && !defined(JFLAT_SCALAR_VECTORS)
#include <emmintrin.h>
#define JFLAT_MASKS_SSE2 1
#elif defined(JFLAT_NEON_TARGET) && defined(__aarch64__) && !defined(JFLAT_SCALAR_VECTORS)
#include <arm_neon.h>
#define JFLAT_MASKS_NEON 1
#endif
#if defined(__PCLMUL__) && defined(__x86_64__) && !defined(JFLAT_SCALAR_VECTORS)
#include <wmmintrin.h>
#define JFLAT_PARITY_PCLMUL 1
#endif

namespace jflat {

#if defined(JFLAT_CHUNK_SCAN_AVX2)
// read_both_ways() below, built with AVX2, BMI2, POPCNT and PCLMUL
// (chunk_scan_avx2.cpp): only for processors that have them.
void read_both_ways_avx2(const unsigned char* bytes, std::size_t count, std::uint64_t offset, bool document_start,
                         ChunkReading& outside, ChunkReading& inside);
#endif

namespace {

constexpr std::uint64_t EVEN_BITS = 0x5555555555555555u;
constexpr std::uint64_t ODD_BITS = ~EVEN_BITS;

// One bit per byte of a block of 64, byte 0 in bit 0. A bracket is any of
// "[", "]", "{" and "}"; which one it is, the walk reads from the byte.
struct BlockMasks {
    std::uint64_t quote, backslash, bracket, comma;
};

#if defined(JFLAT_MASKS_AVX2)

__attribute__((always_inline)) inline std::uint64_t bits_of(__m256i low, __m256i high) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

__attribute__((always_inline)) inline BlockMasks masks_of(const unsigned char* block) {
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    auto equal = [](__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); };
    // "[" and "{", "]" and "}" differ only in bit 5.
    auto bracket = [&](__m256i v) {
        __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
        return _mm256_or_si256(equal(folded, '{'), equal(folded, '}'));
    };
    return {bits_of(equal(low, '"'), equal(high, '"')), bits_of(equal(low, '\\'), equal(high, '\\')),
            bits_of(bracket(low), bracket(high)), bits_of(equal(low, ','), equal(high, ','))};
}

#elif defined(JFLAT_MASKS_SSE2)

__attribute__((always_inline)) inline std::uint64_t bits_of(__m128i flags, int part) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(flags))) << (16 * part);
}

__attribute__((always_inline)) inline BlockMasks masks_of(const unsigned char* block) {
    BlockMasks m = {0, 0, 0, 0};
    for (int part = 0; part < 4; ++part) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
        __m128i bracket = _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                       _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
        m.quote |= bits_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), part);
        m.backslash |= bits_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), part);
        m.bracket |= bits_of(bracket, part);
        m.comma |= bits_of(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), part);
    }
    return m;
}

#elif defined(JFLAT_MASKS_NEON)

// NEON has no movemask: each flag byte keeps the one bit of its place in
// eight, and three rounds of pairwise adds gather the 64 bytes into eight.
__attribute__((always_inline)) inline std::uint64_t bits_of(uint8x16_t part0, uint8x16_t part1, uint8x16_t part2,
                                                            uint8x16_t part3) {
    uint8x16_t weights = vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201u));
    uint8x16_t sum01 = vpaddq_u8(vandq_u8(part0, weights), vandq_u8(part1, weights));
    uint8x16_t sum23 = vpaddq_u8(vandq_u8(part2, weights), vandq_u8(part3, weights));
    uint8x16_t sum = vpaddq_u8(sum01, sum23);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sum, sum)), 0);
}

__attribute__((always_inline)) inline BlockMasks masks_of(const unsigned char* block) {
    uint8x16_t v[4], folded[4];
    for (int part = 0; part < 4; ++part) {
        v[part] = vld1q_u8(block + 16 * part);
        folded[part] = vorrq_u8(v[part], vdupq_n_u8(0x20));
    }
    auto equal = [](uint8x16_t x, unsigned char c) { return vceqq_u8(x, vdupq_n_u8(c)); };
    auto mask = [&](unsigned char c) {
        return bits_of(equal(v[0], c), equal(v[1], c), equal(v[2], c), equal(v[3], c));
    };
    auto bracket = [&](int part) { return vorrq_u8(equal(folded[part], '{'), equal(folded[part], '}')); };
    return {mask('"'), mask('\\'), bits_of(bracket(0), bracket(1), bracket(2), bracket(3)), mask(',')};
}

#else

// Eight bytes at a time in a word: the high bit of each byte that equals c,
// by the same carry-free test as vectors/scalar.h.
constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101u;
constexpr std::uint64_t LOW_BITS = 0x7F7F7F7F7F7F7F7Fu;

inline std::uint64_t high_bits_where(std::uint64_t word, unsigned char c) {
    std::uint64_t x = word ^ (c * EVERY_BYTE);
    return ~(((x & LOW_BITS) + LOW_BITS) | x) & ~LOW_BITS;
}

// The high bits of the eight bytes, that of byte i to bit i: the product
// adds each, shifted, into the top byte, and no two of them overlap.
inline std::uint64_t gathered(std::uint64_t high_bits) { return (high_bits >> 7) * 0x0102040810204080u >> 56; }

__attribute__((always_inline)) inline BlockMasks masks_of(const unsigned char* block) {
    BlockMasks m = {0, 0, 0, 0};
    for (int part = 0; part < 8; ++part) {
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i) word = word << 8 | block[8 * part + i]; // byte 0 lowest, on any byte order
        std::uint64_t folded = word | 0x20 * EVERY_BYTE;
        int shift = 8 * part;
        m.quote |= gathered(high_bits_where(word, '"')) << shift;
        m.backslash |= gathered(high_bits_where(word, '\\')) << shift;
        m.bracket |= gathered(high_bits_where(folded, '{') | high_bits_where(folded, '}')) << shift;
        m.comma |= gathered(high_bits_where(word, ',')) << shift;
    }
    return m;
}

#endif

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

// Bit i: whether an odd number of the bits up to i are set. A carry-less
// product with all ones is that in one instruction, where there is one.
inline std::uint64_t running_parity(std::uint64_t x) {
#if defined(JFLAT_PARITY_PCLMUL)
    __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
#else
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
#endif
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

// The same for the commas between two brackets, most often none or one:
// without an instruction for it, a test saves the count then.
inline unsigned count_bits_of_few(std::uint64_t x) {
#if defined(__POPCNT__) || defined(__aarch64__)
    return count_bits(x);
#else
    return x & (x - 1) ? count_bits(x) : x != 0;
#endif
}

// The strings of a chunk block by block: which bytes are inside one,
// starting from a given state.
struct StringTracker {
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
        std::uint64_t in = running_parity(m.quote & ~escaped) ^ inside;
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
template <typename Block>
__attribute__((always_inline)) inline void for_each_block(const unsigned char* bytes, std::size_t count, Block block) {
    std::size_t whole = count / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64)
        if (!block(masks_of(bytes + at), at, 64u)) return;
    if (whole < count) {
        unsigned char last[64] = {};
        std::memcpy(last, bytes + whole, count - whole);
        block(masks_of(last), whole, static_cast<unsigned>(count - whole));
    }
}

// One reading of a chunk as it goes from block to block: the change it is
// adding to (before the cut, then after it), which the caller has cleared.
struct StackTracker {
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
        else if (block_commas) commas += count_bits(block_commas);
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
            count += count_bits_of_few(before);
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
        commas = count + count_bits_of_few(block_commas);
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

// read_chunk_both_ways() on readings the caller has cleared. A batch of
// blocks at a time: first the masks and strings of all of them, then each
// reading's walk over them. In one loop, the two readings' counts and the
// strings' carries do not all fit in registers, and each block waits on
// their stores and loads; in three loops, each keeps what it carries in
// registers: a quarter less time on number-heavy text, up to a fifth less
// on the rest.
inline void read_both_ways(const unsigned char* bytes, std::size_t count, std::uint64_t offset, bool document_start,
                           ChunkReading& outside, ChunkReading& inside) {
    StackTracker from_outside(outside, !document_start), from_inside(inside, !document_start);
    StringTracker strings(OUTSIDE_STRING);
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
        for (std::size_t i = 0; i < blocks; ++i) keep(i, masks_of(bytes + at + 64 * i), 64u);
        walk(at, blocks);
    }
    if (whole < count) {
        unsigned char last[64] = {};
        std::memcpy(last, bytes + whole, count - whole);
        keep(0, masks_of(last), static_cast<unsigned>(count - whole));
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
