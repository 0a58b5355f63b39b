// Reading on several threads where memory is short ends as reading in order
// ends with the same memory: whatever its threads are refused, it gives
// back all it holds and reads on in order, from where its last good piece
// ended; refused while it takes its blocks, it leaves the document to be
// read in order with none of them held.
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "parallel_reading.h"
#include "tracking_allocator.h"

namespace {

using jflat::FlattenSettings;
using jflat::ParallelSettings;
using jflat_test::FakeFile;
using jflat_test::Reading;

ParallelSettings on_threads(unsigned threads, std::size_t chunk) {
    ParallelSettings p;
    p.threads = threads;
    p.chunk_size = chunk;
    p.chunks_per_thread = 1;
    p.output_share = 4096;
    return p;
}

std::string small_values(int count) {
    std::string d;
    for (int i = 0; i < count; ++i) d += "{\"id\":" + std::to_string(i) + ",\"v\":[\"x\",null]},";
    return d;
}

// One long string: in the last piece (nothing after it but the end), or in
// a piece in the middle.
std::string string_at_the_end(std::size_t length) {
    return "[" + small_values(300) + "\"" + std::string(length, 's') + "\"]";
}
std::string string_in_the_middle(std::size_t length) {
    return "[" + small_values(300) + "\"" + std::string(length, 's') + "\"," + small_values(300) + "1]";
}
// Names longer than what the cuts, the reader of names and the pieces'
// readers hold ahead, on the path of many cuts.
std::string long_names(std::size_t length) {
    std::string outer(length, 'n'), inner(length / 2, 'm');
    return "{\"a\":[" + small_values(100) + "0],\"" + outer + "\":[" + small_values(20) + "{\"" + inner +
           "\":[" + small_values(20) + "2]},3],\"z\":" + "[" + small_values(100) + "4]}";
}

void expect_same(const Reading& on_threads, const Reading& in_order) {
    EXPECT_EQ(on_threads.result, in_order.result);
    EXPECT_EQ(on_threads.offset, in_order.offset);
    EXPECT_TRUE(on_threads.output == in_order.output)
        << on_threads.output.size() << " bytes of records against " << in_order.output.size();
}

// Refuses every request made on a thread other than the one that made it.
struct CallerOnlyAllocator {
    std::thread::id caller = std::this_thread::get_id();
    static void* reallocate(void* context, void* block, std::size_t size) noexcept {
        if (std::this_thread::get_id() != static_cast<CallerOnlyAllocator*>(context)->caller) return nullptr;
        return std::realloc(block, size);
    }
    static void release(void*, void* block) noexcept { std::free(block); }
    jflat::Allocator seam() { return {reallocate, release, this}; }
};

TEST(ParallelMemory, RefusedOnTheWorkerThreadsAloneGivesWhatReadingInOrderGives) {
    const std::string documents[] = {string_at_the_end(3u << 20), string_in_the_middle(3u << 20),
                                     long_names(40000)};
    for (const std::string& document : documents) {
        FakeFile file{document};
        Reading in_order = jflat_test::read_in_order(file, 0, FlattenSettings());
        ASSERT_EQ(in_order.result, jflat::FLATTEN_OK);
        // Which thread reads which piece changes from one run to the next.
        for (int run = 0; run < 3; ++run)
            for (unsigned threads : {2u, 4u, 8u})
                for (std::size_t chunk : {std::size_t(512), std::size_t(8192)}) {
                    SCOPED_TRACE(std::to_string(document.size()) + " bytes, " + std::to_string(threads) +
                                 " threads, chunks of " + std::to_string(chunk));
                    CallerOnlyAllocator caller_only;
                    bool ran = false;
                    Reading r = jflat_test::read_in_parallel(file, 0, file.bytes.size(), FlattenSettings(),
                                                             on_threads(threads, chunk), ran, caller_only.seam());
                    ASSERT_TRUE(ran);
                    expect_same(r, in_order);
                }
    }
}

// Refuses every request from when the threads start reading (the first
// positioned read) until the blocks of 16 KiB or more that the reading
// took before are all given back: what reading in order after the threads
// could not have while the reading on threads held them.
struct HeldBlocksAllocator {
    static constexpr std::size_t LARGE = 16u << 10;
    std::mutex mutex;
    bool reading = false;
    std::set<void*> held;
    std::size_t refused = 0;

    static void* reallocate(void* context, void* block, std::size_t size) noexcept {
        HeldBlocksAllocator& a = *static_cast<HeldBlocksAllocator*>(context);
        std::lock_guard<std::mutex> lock(a.mutex);
        if (a.reading && !a.held.empty()) {
            ++a.refused;
            return nullptr;
        }
        void* moved = std::realloc(block, size);
        if (moved && block) a.held.erase(block);
        if (moved && !a.reading && size >= LARGE) a.held.insert(moved);
        return moved;
    }
    static void release(void* context, void* block) noexcept {
        HeldBlocksAllocator& a = *static_cast<HeldBlocksAllocator*>(context);
        std::lock_guard<std::mutex> lock(a.mutex);
        a.held.erase(block);
        std::free(block);
    }
    static std::ptrdiff_t read_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
        auto& f = *static_cast<std::pair<FakeFile*, HeldBlocksAllocator*>*>(context);
        {
            std::lock_guard<std::mutex> lock(f.second->mutex);
            f.second->reading = true;
        }
        return FakeFile::read_at(f.first, offset, buffer, capacity);
    }
};

TEST(ParallelMemory, WhatIsReadInOrderAfterTheThreadsHasAllTheirMemory) {
    const std::string documents[] = {string_at_the_end(1u << 20), string_in_the_middle(1u << 20),
                                     long_names(40000)};
    for (const std::string& document : documents) {
        FakeFile file{document};
        Reading in_order = jflat_test::read_in_order(file, 0, FlattenSettings());
        ASSERT_EQ(in_order.result, jflat::FLATTEN_OK);
        for (unsigned threads : {2u, 4u})
            for (std::size_t chunk : {std::size_t(512), std::size_t(8192)}) {
                SCOPED_TRACE(std::to_string(document.size()) + " bytes, " + std::to_string(threads) +
                             " threads, chunks of " + std::to_string(chunk));
                HeldBlocksAllocator allocator;
                std::pair<FakeFile*, HeldBlocksAllocator*> context(&file, &allocator);
                Reading r;
                jflat::ParallelOutcome done = jflat::flatten_in_parallel(
                    {HeldBlocksAllocator::read_at, &context}, 0, file.bytes.size(), FlattenSettings(),
                    {jflat_test::append_output, &r.output}, on_threads(threads, chunk),
                    {HeldBlocksAllocator::reallocate, HeldBlocksAllocator::release, &allocator});
                ASSERT_TRUE(done.ran);
                r.result = done.outcome.result;
                r.offset = done.offset;
                expect_same(r, in_order);
                // The threads were refused, and read none of it to the end.
                EXPECT_GT(allocator.refused, 0u);
            }
    }
}

// Refuses whatever would take more than budget bytes at once, over all
// threads; tells the most it held.
struct BudgetAllocator {
    explicit BudgetAllocator(std::size_t budget) : budget(budget) {}
    std::mutex mutex;
    std::size_t budget;
    std::map<void*, std::size_t> live;
    std::size_t bytes = 0, peak = 0;
    std::size_t refused = 0;

    jflat::Allocator seam() { return {reallocate, release, this}; }
    static void* reallocate(void* context, void* block, std::size_t size) noexcept {
        BudgetAllocator& a = *static_cast<BudgetAllocator*>(context);
        std::lock_guard<std::mutex> lock(a.mutex);
        std::size_t had = block ? a.live[block] : 0;
        if (a.bytes - had + size > a.budget) {
            ++a.refused;
            return nullptr;
        }
        void* moved = std::realloc(block, size);
        if (!moved) return nullptr;
        if (block) a.live.erase(block);
        a.live[moved] = size;
        a.bytes = a.bytes - had + size;
        if (a.bytes > a.peak) a.peak = a.bytes;
        return moved;
    }
    static void release(void* context, void* block) noexcept {
        BudgetAllocator& a = *static_cast<BudgetAllocator*>(context);
        std::lock_guard<std::mutex> lock(a.mutex);
        if (!block) return;
        a.bytes -= a.live[block];
        a.live.erase(block);
        std::free(block);
    }
};

// Memory enough for reading in order to the byte is enough for reading on
// threads, which takes its own blocks from it first: its threads are then
// refused, and what it reads on in order has all of it again.
TEST(ParallelMemory, AByteBudgetThatReadingInOrderMeetsExactlyIsEnoughOnThreads) {
    // Long enough for the reading on threads to take its blocks first.
    const std::string documents[] = {string_at_the_end(5u << 20), string_in_the_middle(5u << 20),
                                     long_names(1u << 20)};
    for (const std::string& document : documents) {
        FakeFile file{document};
        Reading unlimited = jflat_test::read_in_order(file, 0, FlattenSettings());
        ASSERT_EQ(unlimited.result, jflat::FLATTEN_OK);
        BudgetAllocator measuring(SIZE_MAX);
        jflat_test::read_in_order(file, 0, FlattenSettings(), measuring.seam());
        const std::size_t peak = measuring.peak;
        SCOPED_TRACE(std::to_string(document.size()) + " bytes, in order at most " + std::to_string(peak));
        // Exactly: a byte less and reading in order is refused.
        BudgetAllocator short_by_one(peak - 1);
        EXPECT_EQ(jflat_test::read_in_order(file, 0, FlattenSettings(), short_by_one.seam()).result,
                  jflat::FLATTEN_NO_MEMORY);
        BudgetAllocator exact(peak);
        Reading in_order = jflat_test::read_in_order(file, 0, FlattenSettings(), exact.seam());
        ASSERT_TRUE(in_order == unlimited);
        for (unsigned threads : {2u, 4u})
            for (std::size_t chunk : {std::size_t(4096), std::size_t(16384)}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
                BudgetAllocator budget(peak);
                bool ran = false;
                Reading r = jflat_test::read_in_parallel(file, 0, file.bytes.size(), FlattenSettings(),
                                                         on_threads(threads, chunk), ran, budget.seam());
                ASSERT_TRUE(ran);
                expect_same(r, in_order);
                EXPECT_EQ(budget.bytes, 0u);
                // It did need more than reading in order.
                EXPECT_GT(budget.refused, 0u);
            }
    }
}

// Each request while the reading takes its blocks refused in turn: nothing
// is read, and nothing is held, not even by the keeper of blocks left at
// exit, for the reading in order that follows.
TEST(ParallelMemory, RefusedWhileTakingItsBlocksItHoldsNoneForTheReadingInOrder) {
    FakeFile file{string_in_the_middle(100000)};
    std::size_t refusals = 0;
    for (std::size_t refuse = 0;; ++refuse) {
        SCOPED_TRACE(refuse);
        ASSERT_LT(refuse, 1000u);
        jflat_test::TrackingAllocator refusing;
        refusing.fail_at = refuse;
        std::vector<void*> kept;
        ParallelSettings parallel = on_threads(4, 4096);
        parallel.left_at_exit = {jflat_test::collect_block, &kept};
        bool ran = false;
        Reading r = jflat_test::read_in_parallel(file, 0, file.bytes.size(), FlattenSettings(), parallel, ran,
                                                 refusing.seam());
        for (void* block : kept) jflat_test::TrackingAllocator::release(&refusing, block);
        if (ran) break;
        ++refusals;
        EXPECT_EQ(r.output, "");
        EXPECT_TRUE(kept.empty());
        EXPECT_TRUE(refusing.live.empty());
    }
    // Every block it takes ahead, the shares and the chunks among them.
    EXPECT_GT(refusals, 10u);
}

} // namespace
