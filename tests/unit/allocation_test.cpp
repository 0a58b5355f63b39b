// The reader's allocation seam: every allocation can be made to fail, and
// every failure ends in READ_NO_MEMORY with nothing left allocated.
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "chunk_sizes.h"
#include "event_recorder.h"
#include "reader/reader.h"
#include "reader/reader_state.h"
#include "tracking_allocator.h"

namespace {

using jflat::Allocator;
using jflat::MemorySource;
using jflat::PathNode;

using jflat_test::chunk_sizes;
using jflat_test::Event;
using jflat_test::read_events;
using jflat_test::Reading;
using jflat_test::TrackingAllocator;

// A document that reaches every place where the reader allocates, each at a
// point where the buffer must grow, when it arrives one byte per read (a
// string that lies whole in one block of input needs no string buffer):
std::string every_site_document() {
    return "{\"k\":["                                                  // names of nodes 0, 1, 2; first string buffer
           "\"" + std::string(64, 'a') + "\\n\","                      // growth at a one-byte escape
           "\"" + std::string(127, 'b') + "\\u00e9\","                 // growth at a \u escape
           "{\"" + std::string(100, 'c') + "\":"                       // name of node 3, then its growth to hold the key
           "\"" + std::string(250, 'd') + "\\ud800\\ud800\"},"         // growth for the second unit of a broken pair
           "\"" + std::string(1024, 'e') + "\""                        // growth at plain bytes, then at the closing quote
           "]}";
}

// The capacities that document asks for, in order, after the reader's own
// state: node 0's name, node 1's
// name, the string buffer, node 2's name, the string buffer at the \n
// (65 bytes needed), at the \u (131), node 3's name, its growth for the
// 100-byte key, the string buffer for the second unit (257), at the 513th
// plain byte, at the closing quote of the 1024-byte string.
const std::vector<std::size_t> every_site_sizes = {64, 64, 64, 64, 128, 256, 64, 128, 512, 1024, 2048};

TEST(AllocationSeam, DocumentReachesEverySite) {
    for (std::size_t chunk : chunk_sizes) {
        SCOPED_TRACE(chunk);
        TrackingAllocator allocator;
        Reading run = read_events(every_site_document(), chunk, allocator.seam());
        EXPECT_EQ(run.result, jflat::READ_OK);
        ASSERT_FALSE(allocator.sizes.empty());
        EXPECT_EQ(allocator.sizes[0], sizeof(jflat::Reader));
        if (chunk == 1) {
            EXPECT_EQ(std::vector<std::size_t>(allocator.sizes.begin() + 1, allocator.sizes.end()), every_site_sizes);
        }
        EXPECT_TRUE(allocator.live.empty());
        EXPECT_EQ(allocator.foreign, 0);
        ASSERT_EQ(run.events.size(), 7u);
        EXPECT_EQ(run.events[2], (Event{".k[0]", 's', std::string(64, 'a') + "\n", 3}));
        EXPECT_EQ(run.events[3], (Event{".k[1]", 's', std::string(127, 'b') + "\xc3\xa9", 3}));
        EXPECT_EQ(run.events[5], (Event{".k[2]." + std::string(100, 'c'), 's',
                                        std::string(250, 'd') + "\xed\xa0\x80\xed\xa0\x80", 4}));
        EXPECT_EQ(run.events[6], (Event{".k[3]", 's', std::string(1024, 'e'), 3}));
    }
}

TEST(AllocationSeam, EveryAllocationFailureIsNoMemoryAndReleasesAll) {
    const std::string doc = every_site_document();
    for (std::size_t chunk : chunk_sizes) {
        TrackingAllocator counting;
        Reading full = read_events(doc, chunk, counting.seam());
        ASSERT_EQ(full.result, jflat::READ_OK);
        ASSERT_GT(counting.calls, 0u);
        for (std::size_t k = 0; k < counting.calls; ++k) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", failing allocation " + std::to_string(k));
            TrackingAllocator allocator;
            allocator.fail_at = k;
            Reading run = read_events(doc, chunk, allocator.seam());
            EXPECT_EQ(run.result, jflat::READ_NO_MEMORY);
            EXPECT_EQ(allocator.calls, k + 1) << "the reader went on after a failed allocation";
            EXPECT_TRUE(allocator.live.empty()) << allocator.live.size() << " blocks not released";
            EXPECT_EQ(allocator.foreign, 0);
            // What was reported before the failure is what a full run reports first.
            ASSERT_LE(run.events.size(), full.events.size());
            for (std::size_t i = 0; i < run.events.size(); ++i) EXPECT_EQ(run.events[i], full.events[i]);
        }
    }
}

TEST(AllocationSeam, FirstAllocationFailsBeforeAnyInputIsRead) {
    for (const char* doc : {"", "1", "{\"a\":[1]}", "x"}) {
        SCOPED_TRACE(doc);
        TrackingAllocator allocator;
        allocator.fail_at = 0;
        Reading run = read_events(doc, 0, allocator.seam());
        EXPECT_EQ(run.result, jflat::READ_NO_MEMORY);
        EXPECT_EQ(run.consumed, 0u);
        EXPECT_TRUE(run.events.empty());
        EXPECT_EQ(allocator.calls, 1u);
        EXPECT_TRUE(allocator.live.empty());
    }
}

TEST(AllocationSeam, InvalidDocumentsReleaseAll) {
    // Failures of another kind, after allocations at several depths.
    for (const char* doc : {"{\"a\":[{\"b\":\"xyz", "[[[[\"long string that needs a buffer\"]]]] 1",
                            "{\"a\":\"\\q\"}", "[\"\\ud800\\u12\"]", "[tru]"}) {
        SCOPED_TRACE(doc);
        TrackingAllocator allocator;
        Reading run = read_events(doc, 1, allocator.seam());
        EXPECT_EQ(run.result, jflat::READ_INVALID);
        EXPECT_GT(allocator.calls, 1u);
        EXPECT_TRUE(allocator.live.empty());
        EXPECT_EQ(allocator.foreign, 0);
    }
}

// Handlers may load READABLE_AHEAD bytes of any value or name, and more of
// some (handoff.h). Texts in a block from the allocator must hold them; the
// others (the number buffer, decoded strings, fixed texts) are loaded here,
// which the sanitizers check.
const TrackingAllocator* ahead_allocator = nullptr;
std::size_t ahead_failures = 0;
std::size_t ahead_texts = 0;

void check_read_ahead(const char* text, std::size_t readable) {
    // Every byte loaded, for AddressSanitizer to see.
    unsigned sum = 0;
    for (std::size_t i = 0; i < readable; ++i) sum += static_cast<unsigned char>(text[i]);
    volatile unsigned keep = sum;
    (void)keep;
    ++ahead_texts;
    for (const auto& block : ahead_allocator->live) {
        const char* start = static_cast<const char*>(block.first);
        if (text >= start && text < start + block.second) {
            if (text + readable > start + block.second) ++ahead_failures;
            return;
        }
    }
}

bool read_ahead_event(void*, const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    using jflat::readable_in_whole_vectors;
    const std::size_t vector = jflat::READABLE_AHEAD;
    // Names by whole vectors if they are mapped.
    for (std::size_t i = 0; i < n; ++i)
        check_read_ahead(nodes[i].name,
                         nodes[i].name_mapped ? readable_in_whole_vectors(nodes[i].name_length) : vector);
    // Values reported as read, and mapped strings, by whole vectors.
    const PathNode& own = nodes[n - 1];
    bool whole = own.type != jflat::TYPE_STRING || own.value_mapped;
    check_read_ahead(value, whole ? readable_in_whole_vectors(length) : vector);
    return true;
}

// Each byte as itself but DEL, which is dropped.
jflat::ByteMap without_del() {
    jflat::ByteMap map{};
    for (int c = 0; c < 256; ++c) {
        map.length[c] = c == 0x7f ? 0 : 1;
        map.bytes[c][0] = static_cast<unsigned char>(c);
    }
    return map;
}

// Reads document d, chunk bytes at a time (0: as they fit), checking the
// read-ahead of every text reported. Returns how many texts were checked.
std::size_t read_checking_ahead(const std::string& d, std::size_t chunk, const jflat::ByteMap* with) {
    TrackingAllocator allocator;
    ahead_allocator = &allocator;
    ahead_failures = ahead_texts = 0;
    MemorySource memory;
    memory.data = reinterpret_cast<const unsigned char*>(d.data());
    memory.size = d.size();
    memory.chunk = chunk;
    EXPECT_EQ(jflat::read_json(read_ahead_event, nullptr, memory.source(), allocator.seam(), with), jflat::READ_OK);
    EXPECT_EQ(ahead_failures, 0u);
    ahead_allocator = nullptr;
    return ahead_texts;
}

TEST(ReadAhead, EveryValueAndNameCanBeLoadedAsAVector) {
    // Every kind of text the reader reports, whole in a block and split
    // across reads: containers, literals, numbers, strings, names.
    const std::string small = "[{\"a\":true,\"bb\":false,\"\":null,\"n\":-1.5e3},\"\",\"x\",7,[],{}," +
                              std::string(127, '9') + "," + std::string(33, '1') + "]";
    const jflat::ByteMap map = without_del();
    for (const std::string& d : {small, every_site_document()}) {
        for (std::size_t chunk : chunk_sizes) {
            for (const jflat::ByteMap* with : {static_cast<const jflat::ByteMap*>(nullptr), &map}) {
                SCOPED_TRACE(std::to_string(chunk) + (with ? " with a map: " : ": ") + d.substr(0, 40));
                EXPECT_GT(read_checking_ahead(d, chunk, with), 10u);
            }
        }
    }
}

// Strings as long as one block of input can hold, ending at its last bytes:
// decoded and put through a map in the reader's own buffer, as values and
// as names, with escapes and the byte the map changes near their ends (an
// escape in the block's last bytes sends the string to the string buffer).
TEST(ReadAhead, TextsThatFillABlockOfInput) {
    const std::size_t block = jflat::INPUT_BLOCK_SIZE;
    const std::string escapes = "\\n\\t\\u00e9\\\\\x7f";
    const std::string plain(block - 4, 'a');
    const std::string escaped = std::string(block - 4 - escapes.size() - 20, 'b') + escapes + std::string(20, 'c');
    const jflat::ByteMap map = without_del();
    for (const std::string& text : {plain, escaped}) {
        for (const std::string& d : {"[\"" + text + "\"]", "{\"" + text.substr(1) + "\":1}"}) {
            for (const jflat::ByteMap* with : {static_cast<const jflat::ByteMap*>(nullptr), &map}) {
                SCOPED_TRACE((with ? "with a map: " : "") + d.substr(d.size() - 20));
                read_checking_ahead(d, 0, with);
            }
        }
    }
}

// ---------------------------------------------------------------- ensure_capacity

// Records the size asked for and hands back a block that must never be
// touched, so that sizes up to 2^31 can be checked without allocating them.
struct FakeAllocator {
    std::vector<std::size_t> sizes;
    bool refuse = false;
    char block = 0;

    Allocator seam() { return {reallocate, release, this}; }
    static void* reallocate(void* context, void* /*block*/, std::size_t size) noexcept {
        auto& self = *static_cast<FakeAllocator*>(context);
        self.sizes.push_back(size);
        return self.refuse ? nullptr : &self.block;
    }
    static void release(void*, void*) noexcept {}
};

TEST(EnsureCapacity, GrowthRule) {
    struct Case {
        std::size_t capacity, used, extra;
        std::size_t grown; // 0: no reallocation
    } cases[] = {
        {0, 0, 1, 64},
        {0, 63, 0, 64},
        {0, 0, 64, 128},  // doubled until strictly greater than the need
        {0, 1000, 0, 1024},
        {64, 60, 4, 0},   // fits exactly
        {64, 64, 1, 128},
        {100, 100, 1, 200}, // an odd capacity is doubled as it is
        {10, 5, 5, 0},
        {10, 5, 6, 64},
        {128, 300, 300, 1024},
        {0, 0, (std::size_t(1) << 31) - 1, std::size_t(1) << 31}, // the largest need allowed
        // A need of 2^31 that the buffer already holds is no growth at all.
        {std::size_t(1) << 31, (std::size_t(1) << 31) - 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " " + std::to_string(c.used) + "+" + std::to_string(c.extra));
        FakeAllocator fake;
        char original = 0;
        char* buffer = c.capacity ? &original : nullptr;
        std::size_t capacity = c.capacity;
        ASSERT_EQ(jflat::ensure_capacity(buffer, capacity, c.used, c.extra, fake.seam()), 0);
        if (c.grown) {
            EXPECT_EQ(fake.sizes, std::vector<std::size_t>{c.grown});
            EXPECT_EQ(capacity, c.grown);
            EXPECT_EQ(buffer, &fake.block);
        } else {
            EXPECT_TRUE(fake.sizes.empty());
            EXPECT_EQ(capacity, c.capacity);
            EXPECT_EQ(buffer, c.capacity ? &original : nullptr);
        }
    }
}

TEST(EnsureCapacity, RefusedNeedsLeaveTheBufferAlone) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    const std::size_t bound = std::size_t(1) << 31;
    struct Case {
        const char* name;
        std::size_t capacity, used, extra;
        bool overflow;
    } cases[] = {
        {"need of 2^31", 0, 0, bound, false},
        {"need of 2^31 from halves", 64, bound / 2, bound / 2, false},
        {"need far above 2^31", 64, bound, bound, false},
        {"size overflow", 64, max, 1, true},
        {"size overflow from both", 64, max / 2 + 1, max / 2 + 1, true},
        {"size overflow, extra alone", 0, 1, max, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator fake;
        char original = 0;
        char* buffer = &original;
        std::size_t capacity = c.capacity;
        errno = 0;
        EXPECT_EQ(jflat::ensure_capacity(buffer, capacity, c.used, c.extra, fake.seam()), -1);
        if (c.overflow) {
            EXPECT_EQ(errno, ENOMEM);
        }
        EXPECT_TRUE(fake.sizes.empty()) << "tried to allocate " << fake.sizes[0];
        EXPECT_EQ(buffer, &original);
        EXPECT_EQ(capacity, c.capacity);
    }
}

TEST(EnsureCapacity, FailedReallocationKeepsTheOldBlock) {
    FakeAllocator fake;
    fake.refuse = true;
    char original = 0;
    char* buffer = &original;
    std::size_t capacity = 64;
    EXPECT_EQ(jflat::ensure_capacity(buffer, capacity, 64, 1, fake.seam()), -1);
    EXPECT_EQ(fake.sizes, std::vector<std::size_t>{128});
    EXPECT_EQ(buffer, &original);
    EXPECT_EQ(capacity, 64u);
}

TEST(EnsureCapacity, GrowthKeepsTheContents) {
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::string expected;
    for (std::size_t used = 0; used < 5000; ++used) {
        ASSERT_EQ(jflat::ensure_capacity(buffer, capacity, used, 1), 0);
        ASSERT_GT(capacity, used);
        buffer[used] = static_cast<char>('a' + used % 26);
        expected += buffer[used];
    }
    EXPECT_EQ(capacity, 8192u);
    EXPECT_EQ(std::string(buffer, expected.size()), expected);
    jflat::default_allocator().release(jflat::default_allocator().context, buffer);
}

} // namespace
