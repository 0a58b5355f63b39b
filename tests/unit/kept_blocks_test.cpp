// The allocator that keeps the large blocks of the threads' pieces: a
// block released is handed out again for a request that fits, a kept
// block grown past its size moves with its bytes, and everything else
// goes to the allocator below as it is; blocks taken ahead serve the
// requests that fit them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "parallel/kept_blocks.h"

namespace {

// Counts what reaches the system, and which blocks are out.
struct CountingAllocator {
    std::set<void*> out;
    int taken = 0;
    static void* reallocate(void* context, void* block, std::size_t size) noexcept {
        CountingAllocator& a = *static_cast<CountingAllocator*>(context);
        void* moved = std::realloc(block, size);
        if (moved) {
            a.out.erase(block);
            a.out.insert(moved);
            if (!block) ++a.taken;
        }
        return moved;
    }
    static void release(void* context, void* block) noexcept {
        static_cast<CountingAllocator*>(context)->out.erase(block);
        std::free(block);
    }
};

TEST(KeptBlocks, LargeBlocksAreKeptSmallOnesPassThroughAndAllIsGivenBack) {
    CountingAllocator counting;
    jflat::Allocator base = {CountingAllocator::reallocate, CountingAllocator::release, &counting};
    {
        jflat::KeptBlocks kept(base);
        jflat::Allocator a = kept.allocator();
        const std::size_t large = 130u << 10;
        void* first = a.reallocate(a.context, nullptr, large);
        a.release(a.context, first);
        // The same block, for the same size or less, without the system.
        EXPECT_EQ(a.reallocate(a.context, nullptr, large - 100), first);
        EXPECT_EQ(counting.taken, 1);
        // While it is in use, another of its size is a block of its own.
        void* second = a.reallocate(a.context, nullptr, large);
        EXPECT_NE(second, first);
        // Grown past its slot, a kept block moves with its bytes.
        std::memset(first, 'x', large - 100);
        char* grown = static_cast<char*>(a.reallocate(a.context, first, 2 * large));
        ASSERT_NE(grown, nullptr);
        EXPECT_NE(static_cast<void*>(grown), first);
        EXPECT_EQ(grown[0], 'x');
        EXPECT_EQ(grown[large - 101], 'x');
        a.release(a.context, grown);
        a.release(a.context, second);
        // Small blocks are never kept.
        void* small = a.reallocate(a.context, nullptr, 100);
        a.release(a.context, small);
        EXPECT_EQ(counting.out.count(small), 0u);
    }
    EXPECT_TRUE(counting.out.empty());
}

// Whatever the order the blocks were kept in and the order the requests
// come in, each request is served by the block kept for it: none reaches
// the system while the threads run.
TEST(KeptBlocks, BlocksKeptAheadServeTheRequestsThatFitInAnyOrder) {
    const std::size_t writer = 90u << 10, reader = 140u << 10;
    const struct {
        std::size_t kept_first, kept_second, asked_first, asked_second;
    } orders[] = {
        {writer, reader, writer, reader},
        {writer, reader, reader, writer},
        {reader, writer, writer, reader},
        {reader, writer, reader, writer},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(std::to_string(order.kept_first) + " kept first, " + std::to_string(order.asked_first) +
                     " asked first");
        CountingAllocator counting;
        jflat::Allocator base = {CountingAllocator::reallocate, CountingAllocator::release, &counting};
        {
            jflat::KeptBlocks kept(base);
            ASSERT_TRUE(kept.keep(order.kept_first));
            ASSERT_TRUE(kept.keep(order.kept_second));
            EXPECT_EQ(counting.taken, 2);
            jflat::Allocator a = kept.allocator();
            // Twice, as from one piece to the next.
            for (int piece = 0; piece < 2; ++piece) {
                void* first = a.reallocate(a.context, nullptr, order.asked_first);
                void* second = a.reallocate(a.context, nullptr, order.asked_second);
                EXPECT_EQ(counting.taken, 2);
                EXPECT_EQ(counting.out.count(first), 1u);
                EXPECT_EQ(counting.out.count(second), 1u);
                EXPECT_NE(first, second);
                a.release(a.context, first);
                a.release(a.context, second);
            }
            // Once every slot holds a block, there is none left to keep ahead.
            for (int i = 2; i < jflat::KeptBlocks::SLOTS; ++i) EXPECT_TRUE(kept.keep(writer));
            EXPECT_FALSE(kept.keep(writer));
        }
        EXPECT_TRUE(counting.out.empty());
    }
}

// With a region taken ahead, small blocks come from it, one after the
// other and apart; the region is used again once all are released; a
// block grown moves with its bytes; what does not fit goes to the system.
TEST(KeptBlocks, SmallBlocksComeFromTheRegionUntilItIsFull) {
    CountingAllocator counting;
    jflat::Allocator base = {CountingAllocator::reallocate, CountingAllocator::release, &counting};
    {
        jflat::KeptBlocks kept(base);
        const std::size_t region = 4096;
        ASSERT_TRUE(kept.keep_small(region));
        EXPECT_FALSE(kept.keep_small(region));
        EXPECT_EQ(counting.taken, 1);
        jflat::Allocator a = kept.allocator();

        char* first = static_cast<char*>(a.reallocate(a.context, nullptr, 100));
        char* second = static_cast<char*>(a.reallocate(a.context, nullptr, 1));
        char* empty = static_cast<char*>(a.reallocate(a.context, nullptr, 0));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(counting.taken, 1);
        EXPECT_GE(second - first, 100);
        EXPECT_GT(empty, second);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % alignof(std::max_align_t), 0u);
        std::memset(first, 'a', 100);
        *second = 'b';

        // Within its size it stays; past it, it moves with its bytes.
        EXPECT_EQ(a.reallocate(a.context, first, 90), first);
        char* grown = static_cast<char*>(a.reallocate(a.context, first, 300));
        ASSERT_NE(grown, nullptr);
        EXPECT_NE(grown, first);
        EXPECT_EQ(std::string(grown, 100), std::string(100, 'a'));
        EXPECT_EQ(*second, 'b');
        EXPECT_EQ(counting.taken, 1);

        // Too large for what is left: from the system, and back to it.
        void* beyond = a.reallocate(a.context, nullptr, region);
        EXPECT_EQ(counting.taken, 2);
        EXPECT_EQ(counting.out.count(beyond), 1u);
        a.release(a.context, beyond);
        EXPECT_EQ(counting.out.count(beyond), 0u);

        // All released: the region starts over.
        a.release(a.context, grown);
        a.release(a.context, second);
        a.release(a.context, empty);
        EXPECT_EQ(a.reallocate(a.context, nullptr, 50), first);
        EXPECT_EQ(counting.taken, 2);
    }
    EXPECT_TRUE(counting.out.empty());
}

} // namespace
