// The byte vectors, every implementation this machine can run: the portable
// one always, SSE2, NEON or WebAssembly SIMD128 beside it (the last in the
// WebAssembly build's jflat_wasm_vectors_test, cmake/wasm_tests.cmake).
// Each test of bytes is checked against the same test done a byte at a
// time, for every byte value at every position of a vector, through the
// masks the callers read; likewise the blocks of 64 bytes that the chunk
// scan reads, and the word arithmetic on their masks against plain loops.
// (The blocks of x86-64 processors with AVX2 are built only into the chunk
// scan's own copy, and checked through it: chunk_scan_test.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "vectors/ahead.h"
#include "vectors/plain_runs.h"
#include "vectors/vectors.h"
#include "vectors/scalar.h"
#if defined(JFLAT_SSE2_TARGET)
#include "vectors/sse2.h"
#endif
#if defined(JFLAT_NEON_TARGET)
#include "vectors/neon.h"
#endif
#if defined(JFLAT_WASM_SIMD128_TARGET)
#include "vectors/wasm_simd128.h"
#endif

namespace {

enum Test { EQUAL, EQUAL_SPLAT, AT_MOST, IN_RANGE, EITHER, BETWEEN_BOTH, RANGE_BUT_NOT, WITH_BITS_SET };

struct Case {
    const char* name;
    Test test;
    unsigned char a, b, c;
};

// What each test stands for, a byte at a time.
bool holds(const Case& t, unsigned char x) {
    switch (t.test) {
    case EQUAL:
    case EQUAL_SPLAT: return x == t.a;
    case AT_MOST: return x <= t.a;
    case IN_RANGE: return t.a <= x && x <= t.b;
    case EITHER: return x == t.a || x == t.b;
    case BETWEEN_BOTH: return t.a <= x && x <= t.b;
    case RANGE_BUT_NOT: return t.a <= x && x <= t.b && x != t.c;
    case WITH_BITS_SET: return (x | t.b) == t.a;
    }
    return false;
}

// The same test by vectors, in the way the scanners and writers combine them.
template <class ByteVector> auto flags(const Case& t, ByteVector v) {
    switch (t.test) {
    case EQUAL: return equal(v, t.a);
    case EQUAL_SPLAT: return equal(v, ByteVector::splat(t.a));
    case AT_MOST: return at_most(v, t.a);
    case IN_RANGE: return in_range(v, t.a, t.b);
    case EITHER: return equal(v, t.a) | equal(v, t.b);
    case BETWEEN_BOTH: return at_most(v, t.b) & in_range(v, t.a, 0x7F);
    case RANGE_BUT_NOT: return and_not(in_range(v, t.a, t.b), equal(v, t.c));
    case WITH_BITS_SET: return equal(v | ByteVector::splat(t.b), t.a);
    }
    return equal(v, t.a);
}

const Case cases[] = {
    {"equal to NUL", EQUAL, 0x00, 0, 0},
    {"equal to a double quote", EQUAL, '"', 0, 0},
    {"equal to 0x80", EQUAL, 0x80, 0, 0},
    {"equal to 0xFF", EQUAL, 0xFF, 0, 0},
    {"equal to a splat of DEL", EQUAL_SPLAT, 0x7F, 0, 0},
    {"equal to a splat of 0xFE", EQUAL_SPLAT, 0xFE, 0, 0},
    {"at most NUL", AT_MOST, 0x00, 0, 0},
    {"at most 0x1F", AT_MOST, 0x1F, 0, 0},
    {"at most 0x7F", AT_MOST, 0x7F, 0, 0},
    {"from + to 9", IN_RANGE, '+', '9', 0},
    {"from NUL to 0x7F", IN_RANGE, 0x00, 0x7F, 0},
    {"from NUL to NUL", IN_RANGE, 0x00, 0x00, 0},
    {"from 0x7F to 0x7F", IN_RANGE, 0x7F, 0x7F, 0},
    {"comma or slash", EITHER, ',', '/', 0},
    {"NUL or 0xFF", EITHER, 0x00, 0xFF, 0},
    {"from 0x20 to 0x40, by two tests", BETWEEN_BOTH, 0x20, 0x40, 0},
    {"from + to 9 but for the comma", RANGE_BUT_NOT, '+', '9', ','},
    {"e in either case", WITH_BITS_SET, 'e', 0x20, 0},
};

// The index of the first byte of bytes for which the test holds (or not),
// 16 if there is none.
unsigned first_where(const Case& t, const unsigned char* bytes, bool wanted) {
    unsigned i = 0;
    while (i < 16 && holds(t, bytes[i]) != wanted) ++i;
    return i;
}

template <class Mask>
testing::AssertionResult mask_is(const Mask& mask, unsigned expected_first) {
    bool any = expected_first < 16;
    if (mask.any() != any) return testing::AssertionFailure() << "any() is " << mask.any();
    if (any && mask.first() != expected_first)
        return testing::AssertionFailure() << "first() is " << mask.first() << ", not " << expected_first;
    for (unsigned n = 0; n <= 16; ++n)
        if (mask.any_before(n) != (expected_first < n)) return testing::AssertionFailure() << "any_before(" << n << ")";
    return testing::AssertionSuccess();
}

template <class ByteVector> class Vectors : public testing::Test {};

using Implementations = testing::Types<jflat::scalar_vectors::ByteVector
#if defined(JFLAT_SSE2_TARGET)
                                       ,
                                       jflat::sse2_vectors::ByteVector
#endif
#if defined(JFLAT_NEON_TARGET)
                                       ,
                                       jflat::neon_vectors::ByteVector
#endif
#if defined(JFLAT_WASM_SIMD128_TARGET)
                                       ,
                                       jflat::wasm_simd128_vectors::ByteVector
#endif
                                       >;

class ImplementationNames {
public:
    template <class ByteVector> static std::string GetName(int) {
        if (std::is_same<ByteVector, jflat::scalar_vectors::ByteVector>::value) return "portable";
#if defined(JFLAT_SSE2_TARGET)
        if (std::is_same<ByteVector, jflat::sse2_vectors::ByteVector>::value) return "SSE2";
#endif
#if defined(JFLAT_WASM_SIMD128_TARGET)
        if (std::is_same<ByteVector, jflat::wasm_simd128_vectors::ByteVector>::value) return "WasmSIMD128";
#endif
        return "NEON";
    }
};

TYPED_TEST_SUITE(Vectors, Implementations, ImplementationNames);

// Every byte value at every position, among fillers for which the test
// holds and fillers for which it does not, loaded from memory and made of
// two words; the mask of the bytes that pass and that of the bytes that
// fail, and the vector stored again.
TYPED_TEST(Vectors, EachTestFlagsTheBytesItHoldsFor) {
    using ByteVector = TypeParam;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        unsigned char passing = 0, failing = 0;
        while (!holds(t, passing)) ++passing;
        while (holds(t, failing)) ++failing;
        for (unsigned char filler : {passing, failing}) {
            for (int x = 0; x < 256; ++x) {
                for (unsigned at = 0; at < 16; ++at) {
                    unsigned char bytes[16];
                    std::memset(bytes, filler, sizeof bytes);
                    bytes[at] = static_cast<unsigned char>(x);
                    std::uint64_t low, high;
                    std::memcpy(&low, bytes, 8);
                    std::memcpy(&high, bytes + 8, 8);
                    for (ByteVector v : {ByteVector::load(bytes), ByteVector::from_words(low, high)}) {
                        ASSERT_TRUE(mask_is(matched(flags(t, v)), first_where(t, bytes, true)))
                            << "matched, byte " << x << " at " << at << " among " << int(filler);
                        ASSERT_TRUE(mask_is(unmatched(flags(t, v)), first_where(t, bytes, false)))
                            << "unmatched, byte " << x << " at " << at << " among " << int(filler);
                        unsigned char stored[16];
                        store(stored, v);
                        ASSERT_EQ(std::memcmp(stored, bytes, 16), 0);
                    }
                }
            }
        }
    }
}

// Unaligned loads and stores keep the bytes in their order, and so do the
// vectors' own operations.
TYPED_TEST(Vectors, LoadsAndStoresAtAnyAddressKeepTheOrderOfBytes) {
    using ByteVector = TypeParam;
    unsigned char from[48], to[48], expected[16];
    for (unsigned i = 0; i < sizeof from; ++i) from[i] = static_cast<unsigned char>(i * 37 + 1);
    for (unsigned offset = 0; offset < 32; ++offset) {
        std::memset(to, 0, sizeof to);
        ByteVector v = ByteVector::load(from + offset);
        store(to + (31 - offset), v);
        ASSERT_EQ(std::memcmp(to + (31 - offset), from + offset, 16), 0) << "offset " << offset;
        store(to, v | ByteVector::splat(0x20));
        for (unsigned i = 0; i < 16; ++i) expected[i] = from[offset + i] | 0x20;
        ASSERT_EQ(std::memcmp(to, expected, 16), 0) << "offset " << offset;
        ASSERT_EQ(matched(equal(v, from[offset + 5])).first(), 5u) << "offset " << offset;
    }
}

// The copy the reader and writers share: the count bytes, by whole
// vectors, at least one, and nothing from the vector after the last.
TEST(CopyByVectors, CopiesTheBytesAndStaysWithinItsLastVector) {
    unsigned char from[80], to[80];
    for (unsigned i = 0; i < sizeof from; ++i) from[i] = static_cast<unsigned char>(i + 1);
    for (std::size_t count = 0; count <= 48; ++count) {
        std::memset(to, 0, sizeof to);
        jflat::copy_by_vectors(to, from, count);
        std::size_t vectors = count == 0 ? 1 : (count + 15) / 16;
        ASSERT_EQ(std::memcmp(to, from, count), 0) << count;
        for (std::size_t i = 16 * vectors; i < sizeof to; ++i) ASSERT_EQ(to[i], 0) << count << ", byte " << i;
    }
}

// A stop set as the callers write them, in the vectors of one
// implementation, and what it stands for a byte at a time.
template <class ByteVector> struct ControlOrQuote {
    auto in(ByteVector v) const { return matched(at_most(v, 0x1F) | equal(v, '"')); }
};
bool stops_at(unsigned char c) { return c <= 0x1F || c == '"'; }

// Texts of every length to past two vectors, with no stop or a stop at each
// position (another after it), among bytes that only look like stops to a
// careless test. Each is copied from a buffer of exactly its length unless
// it may be read as a whole vector, so that the sanitizer builds see a read
// past it; the copy's count, the bytes it kept, and that it wrote nothing
// outside the room it may take, are checked against the byte-at-a-time
// answer.
template <jflat::ShortText SHORT, class ByteVector> void check_plain_runs() {
    const unsigned char stops[] = {0x00, 0x1F, '"'};
    // Each filler is three bytes in turn.
    const unsigned char fillers[] = {'a', 0x23, 0x80, 0xFD, 0x9F, 0xA0};
    const std::size_t guard = 32;
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t at = 0; at <= length; ++at) { // length: none
            for (unsigned char stop : stops) {
                for (unsigned char filler : fillers) {
                    std::size_t readable = length;
                    if (SHORT == jflat::ShortText::WHOLE_VECTOR && readable < jflat::VECTOR_BYTES)
                        readable = jflat::VECTOR_BYTES;
                    std::unique_ptr<unsigned char[]> text(new unsigned char[readable]);
                    for (std::size_t i = 0; i < readable; ++i) text[i] = static_cast<unsigned char>(filler + i % 3);
                    if (at < length) text[at] = stop;
                    if (at + 2 < length) text[at + 2] = '"';
                    // Past the text, where a stop must not count: after one
                    // plain byte, as one just at the end would look right.
                    for (std::size_t i = length + 1; i < readable; ++i) text[i] = '"';
                    std::size_t expected = 0;
                    while (expected < length && !stops_at(text[expected])) ++expected;

                    std::vector<unsigned char> out(guard + readable + guard, 0xEE);
                    unsigned char* to = out.data() + guard;
                    jflat::PlainRun run = jflat::copy_plain_run<SHORT, ByteVector>(to, text.get(), length,
                                                                                   ControlOrQuote<ByteVector>());
                    ASSERT_EQ(run.length, expected) << "length " << length << ", stop " << int(stop) << " at " << at
                                                    << " among " << int(filler);
                    ASSERT_EQ(run.at_stop, expected < length) << "length " << length << ", at " << at;
                    ASSERT_EQ(std::memcmp(to, text.get(), run.length), 0) << "length " << length << ", at " << at;
                    for (std::size_t i = 0; i < out.size(); ++i) {
                        if (i >= guard && i < guard + readable) continue;
                        ASSERT_EQ(out[i], 0xEE) << "length " << length << ", at " << at << ", byte " << i;
                    }
                }
            }
        }
    }
}

// The copy of a plain run, which the reader and both writers share.
TYPED_TEST(Vectors, PlainRunsAreCopiedUpToTheFirstStopAndNoFurther) {
    check_plain_runs<jflat::ShortText::EXACT, TypeParam>();
    check_plain_runs<jflat::ShortText::WHOLE_VECTOR, TypeParam>();
}

// The scans of texts readable a vector past their end: a difference or a
// stop at each position, or none before n, whatever lies past n.
TEST(AheadScans, FindTheFirstDifferenceAndTheFirstStopBeforeTheEnd) {
    for (std::size_t n = 0; n <= 40; ++n) {
        for (std::size_t at = 0; at <= n + 4; ++at) {
            std::string a(n + jflat::VECTOR_BYTES, 'x'), b = a;
            if (at < a.size()) b[at] = 'y';
            std::size_t same = at < n ? at : n;
            ASSERT_EQ(jflat::common_prefix_ahead(a.data(), b.data(), n), same) << n << ", " << at;
            ASSERT_EQ(jflat::common_prefix_ahead(b.data(), a.data(), n), same) << n << ", " << at;
            ASSERT_EQ(jflat::find_stop_ahead(b.data(), n, jflat::ByteStop('y')), same) << n << ", " << at;
            ASSERT_EQ(jflat::find_stop_ahead(b.data(), n, jflat::EitherByteStop('z', 'y')), same) << n << ", " << at;
            ASSERT_EQ(jflat::find_stop_ahead(b.data(), n, jflat::EitherByteStop('y', 'z')), same) << n << ", " << at;
        }
    }
}

// The blocks of 64 bytes, in every implementation the machine can run.
template <class Blocks> class BlockTests : public testing::Test {};

using BlockImplementations = testing::Types<jflat::scalar_vectors::Blocks
#if defined(JFLAT_SSE2_TARGET)
                                            ,
                                            jflat::sse2_vectors::Blocks
#endif
#if defined(JFLAT_NEON_TARGET)
                                            ,
                                            jflat::neon_vectors::Blocks
#endif
#if defined(JFLAT_WASM_SIMD128_TARGET)
                                            ,
                                            jflat::wasm_simd128_vectors::Blocks
#endif
                                            >;

class BlockImplementationNames {
public:
    template <class Blocks> static std::string GetName(int) {
        if (std::is_same<Blocks, jflat::scalar_vectors::Blocks>::value) return "portable";
#if defined(JFLAT_SSE2_TARGET)
        if (std::is_same<Blocks, jflat::sse2_vectors::Blocks>::value) return "SSE2";
#endif
#if defined(JFLAT_WASM_SIMD128_TARGET)
        if (std::is_same<Blocks, jflat::wasm_simd128_vectors::Blocks>::value) return "WasmSIMD128";
#endif
        return "NEON";
    }
};

TYPED_TEST_SUITE(BlockTests, BlockImplementations, BlockImplementationNames);

// The tests of a block's bytes as the chunk scan combines them, and a byte
// at a time.
enum BlockTest { BLOCK_EQUAL, BLOCK_EITHER, BLOCK_WITH_BITS_EITHER };

struct BlockCase {
    const char* name;
    BlockTest test;
    unsigned char a, b, bits;
};

const BlockCase block_cases[] = {
    {"equal to NUL", BLOCK_EQUAL, 0x00, 0, 0},
    {"equal to a double quote", BLOCK_EQUAL, '"', 0, 0},
    {"equal to a backslash", BLOCK_EQUAL, '\\', 0, 0},
    {"equal to a comma", BLOCK_EQUAL, ',', 0, 0},
    {"equal to 0x80", BLOCK_EQUAL, 0x80, 0, 0},
    {"equal to 0xFF", BLOCK_EQUAL, 0xFF, 0, 0},
    {"NUL or 0xFF", BLOCK_EITHER, 0x00, 0xFF, 0},
    {"a bracket: with bit 5 set, { or }", BLOCK_WITH_BITS_EITHER, '{', '}', 0x20},
    {"with the high bit set, 0xFF or 0x80", BLOCK_WITH_BITS_EITHER, 0xFF, 0x80, 0x80},
};

bool block_holds(const BlockCase& t, unsigned char x) {
    switch (t.test) {
    case BLOCK_EQUAL: return x == t.a;
    case BLOCK_EITHER: return x == t.a || x == t.b;
    case BLOCK_WITH_BITS_EITHER: return (x | t.bits) == t.a || (x | t.bits) == t.b;
    }
    return false;
}

template <class Blocks> std::uint64_t block_mask(const BlockCase& t, const unsigned char* p) {
    typename Blocks::Bytes bytes = Blocks::load(p);
    switch (t.test) {
    case BLOCK_EQUAL: return Blocks::mask(Blocks::equal(bytes, t.a));
    case BLOCK_EITHER: return Blocks::mask(Blocks::equal(bytes, t.a) | Blocks::equal(bytes, t.b));
    case BLOCK_WITH_BITS_EITHER: {
        typename Blocks::Bytes with_bits = Blocks::with_bits_set(bytes, t.bits);
        return Blocks::mask(Blocks::equal(with_bits, t.a) | Blocks::equal(with_bits, t.b));
    }
    }
    return 0;
}

std::uint64_t mask_by_bytes(const BlockCase& t, const unsigned char* p) {
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < 64; ++i)
        if (block_holds(t, p[i])) mask |= std::uint64_t(1) << i;
    return mask;
}

// Every byte value at every position of a block, among fillers for which
// the test holds and fillers for which it does not, loaded from an address
// of every remainder by 16; then random blocks, where many bytes of each
// part pass at once.
TYPED_TEST(BlockTests, EachTestMasksTheBytesItHoldsFor) {
    using Blocks = TypeParam;
    alignas(64) unsigned char room[64 + 16];
    std::mt19937 random(20270104);
    for (const BlockCase& t : block_cases) {
        SCOPED_TRACE(t.name);
        unsigned char passing = 0, failing = 0;
        while (!block_holds(t, passing)) ++passing;
        while (block_holds(t, failing)) ++failing;
        for (unsigned char filler : {passing, failing}) {
            for (int x = 0; x < 256; ++x) {
                for (unsigned at = 0; at < 64; ++at) {
                    unsigned char* block = room + (x + at) % 16;
                    std::memset(block, filler, 64);
                    block[at] = static_cast<unsigned char>(x);
                    ASSERT_EQ(block_mask<Blocks>(t, block), mask_by_bytes(t, block))
                        << "byte " << x << " at " << at << " among " << int(filler);
                }
            }
        }
        // Half the bytes pass, on average, from bytes that pass and bytes
        // that differ from one of those by a bit.
        for (int i = 0; i < 2000; ++i) {
            unsigned char* block = room + i % 16;
            for (unsigned j = 0; j < 64; ++j) {
                unsigned char near = random() % 2 ? t.a : t.b;
                block[j] = random() % 2 ? near : static_cast<unsigned char>(near ^ 1u << random() % 8);
            }
            ASSERT_EQ(block_mask<Blocks>(t, block), mask_by_bytes(t, block)) << "random block " << i;
        }
    }
}

// The masks the word arithmetic is tried on: none, all, each single bit
// and each run from either end, alternating bits, and random ones.
std::vector<std::uint64_t> masks_to_try() {
    std::vector<std::uint64_t> masks = {0, ~std::uint64_t(0), 0x5555555555555555u, 0xAAAAAAAAAAAAAAAAu,
                                        0x8000000000000001u, 0x0123456789ABCDEFu};
    for (unsigned i = 0; i < 64; ++i) {
        masks.push_back(std::uint64_t(1) << i);
        masks.push_back(~std::uint64_t(0) << i);
        masks.push_back(~std::uint64_t(0) >> i);
        masks.push_back(~(std::uint64_t(1) << i));
    }
    std::mt19937_64 random(20270104);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t x = random();
        // Sparse and dense ones too, as the masks of quotes and commas are.
        masks.push_back(i % 3 == 0 ? x : i % 3 == 1 ? x & random() & random() : x | random() | random());
    }
    return masks;
}

TYPED_TEST(BlockTests, PrefixXorAndCountOfBitsAgreeWithPlainLoops) {
    using Blocks = TypeParam;
    for (std::uint64_t x : masks_to_try()) {
        std::uint64_t prefix_xor = 0;
        unsigned count = 0;
        bool odd = false;
        for (unsigned i = 0; i < 64; ++i) {
            if (x >> i & 1) {
                odd = !odd;
                ++count;
            }
            if (odd) prefix_xor |= std::uint64_t(1) << i;
        }
        ASSERT_EQ(Blocks::prefix_xor(x), prefix_xor) << std::hex << x;
        ASSERT_EQ(Blocks::count_bits(x), count) << std::hex << x;
    }
}

} // namespace
