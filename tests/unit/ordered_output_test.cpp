// The shares that the pieces of a reading on several threads write their
// records into: those held at once are apart, and the one given back last
// is the next handed out, so that a reading touches only as many shares
// as its pieces hold at once.
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "common/allocator.h"
#include "parallel/ordered_output.h"

namespace {

using jflat::OrderedOutput;
using jflat::PieceOutput;

bool discard(void*, const char*, std::size_t) noexcept { return true; }

TEST(OrderedOutput, SharesHeldAtOnceAreApartAndTheLastGivenBackGoesOutFirst) {
    const std::size_t share = 2 * jflat::OUTPUT_BLOCK_SIZE;
    OrderedOutput output({discard, nullptr}, share, jflat::default_allocator());
    ASSERT_TRUE(output.hold_shares(4));

    PieceOutput pieces[4];
    std::set<char*> held;
    for (PieceOutput& p : pieces) {
        output.give_share(p);
        ASSERT_NE(p.bytes, nullptr);
        held.insert(p.bytes);
        // All of it writable, a block and its slack past the share too.
        std::memset(p.bytes, 'x', share + jflat::OUTPUT_BLOCK_SIZE + jflat::OUTPUT_SLACK);
    }
    EXPECT_EQ(held.size(), 4u);
    std::vector<char*> starts(held.begin(), held.end());
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(static_cast<std::size_t>(starts[i] - starts[i - 1]),
                  share + jflat::OUTPUT_BLOCK_SIZE + jflat::OUTPUT_SLACK);

    char* second = pieces[1].bytes;
    char* third = pieces[2].bytes;
    output.take_back_share(pieces[2]);
    output.take_back_share(pieces[1]);
    EXPECT_EQ(pieces[1].bytes, nullptr);
    PieceOutput next, after;
    output.give_share(next);
    output.give_share(after);
    EXPECT_EQ(next.bytes, second);
    EXPECT_EQ(after.bytes, third);
}

// Pieces that start and are written out one after another all use the
// same share.
TEST(OrderedOutput, PiecesOneAfterAnotherReuseOneShare) {
    OrderedOutput output({discard, nullptr}, jflat::OUTPUT_BLOCK_SIZE, jflat::default_allocator());
    ASSERT_TRUE(output.hold_shares(8));
    std::set<char*> used;
    for (int i = 0; i < 20; ++i) {
        PieceOutput p;
        output.give_share(p);
        used.insert(p.bytes);
        output.take_back_share(p);
    }
    EXPECT_EQ(used.size(), 1u);
}

} // namespace
