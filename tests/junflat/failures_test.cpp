// Exhausted memory, a read error and a failing output, in memory: each is
// its own result, every block is released, and nothing is reported done
// that was not.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_output.h"
#include "in_memory.h"
#include "tracking_allocator.h"

namespace {

using jflat_test::settings_for;
using jflat_test::unflatten_string;

// Records that take every buffer through growth: a record longer than the
// first input block, a path longer than any before, more containers than
// the first stack holds, and more names in an element than the first
// buckets hold.
std::string growing_records() {
    std::string r = "\to\t\n";
    r += ".long\ts\t" + std::string(300000, 'x') + "\n";
    std::string path = ".deep";
    r += path + "\ta\t\n";
    for (int i = 0; i < 40; ++i) {
        path += "[]";
        r += path + "\ta\t\n";
    }
    for (int element = 0; element < 2; ++element)
        for (int i = 0; i < 200; ++i) r += ".s[].k" + std::to_string(i) + "\tn\t" + std::to_string(i) + "\n";
    r += ".s[].t[].u.v\ts\tdeep\n";
    return r;
}

TEST(Memory, EveryAllocationRefusedInTurn) {
    const std::string records = growing_records();
    jflat_test::TrackingAllocator counting;
    jflat_test::Unflattened full = unflatten_string(records, settings_for("c"), 0, counting.seam());
    ASSERT_EQ(full.outcome.result, jflat::UNFLATTEN_OK);
    ASSERT_GT(counting.calls, 8u);
    EXPECT_TRUE(counting.live.empty());
    for (std::size_t refused = 0; refused < counting.calls; ++refused) {
        SCOPED_TRACE(refused);
        jflat_test::TrackingAllocator allocator;
        allocator.fail_at = refused;
        jflat_test::Unflattened got = unflatten_string(records, settings_for("c"), 0, allocator.seam());
        EXPECT_EQ(got.outcome.result, jflat::UNFLATTEN_NO_MEMORY);
        EXPECT_TRUE(allocator.live.empty()) << allocator.live.size() << " blocks not released";
        EXPECT_EQ(allocator.foreign, 0);
        // What was written is the start of the whole output.
        EXPECT_EQ(full.json.compare(0, got.json.size(), got.json), 0);
    }
}

// Exhausted memory in a record leaves nothing of it, not even the top-level
// object it implies (fuzz/unflatten-regressions).
TEST(Memory, NothingOfTheRecordItHappensIn) {
    for (const char* records : {".a.b\tn\t1\n", "\to\t\n.a\to\t\n", ".s[].k\ts\tx\n"}) {
        jflat_test::TrackingAllocator counting;
        unflatten_string(records, settings_for("c"), 0, counting.seam());
        for (std::size_t refused = 0; refused < counting.calls; ++refused) {
            SCOPED_TRACE(std::string(records) + " refused " + std::to_string(refused));
            jflat_test::TrackingAllocator allocator;
            allocator.fail_at = refused;
            jflat_test::Unflattened got = unflatten_string(records, settings_for("c"), 0, allocator.seam());
            EXPECT_EQ(got.outcome.result, jflat::UNFLATTEN_NO_MEMORY);
            // Only whole records' JSON: none here but the first record's
            // own "{" of the second case.
            EXPECT_TRUE(got.json.empty() || got.json == "{") << got.json;
        }
    }
}

// A source that hands over its bytes, then fails as a descriptor would.
struct FailingSource {
    std::string bytes;
    std::size_t position = 0;
    static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
        auto& self = *static_cast<FailingSource*>(context);
        std::size_t take = std::min(capacity, self.bytes.size() - self.position);
        if (take == 0) return -1;
        std::memcpy(buffer, self.bytes.data() + self.position, take);
        self.position += take;
        return static_cast<std::ptrdiff_t>(take);
    }
};

TEST(ReadError, LeavesTheDocumentOpenAndTheCutRecordUnread) {
    FailingSource failing;
    // The last record is cut short by the failure: it must not be taken for
    // a whole one ("ab" for the string that was longer).
    failing.bytes = "\to\t\n.a\tn\t1\n.b\ts\tab";
    jflat_test::captured.clear();
    jflat::UnflattenOutcome outcome =
        jflat::unflatten({FailingSource::read, &failing}, settings_for("c"), jflat_test::capture_sink());
    EXPECT_EQ(outcome.result, jflat::UNFLATTEN_READ_ERROR);
    EXPECT_EQ(jflat_test::captured, "{\"a\":1");
}

bool refuse(void*, const char*, std::size_t) noexcept { return false; }

TEST(WriteError, FoundAfterARecord) {
    std::string records = "\ta\t\n";
    for (int i = 0; i < 100000; ++i) records += "[]\tn\t1\n";
    records += "[]\tx\t1\n"; // the write error comes first
    for (bool each : {false, true}) {
        jflat::UnflattenSettings settings = settings_for("c");
        settings.flush_each_record = each;
        jflat::MemorySource source;
        source.data = reinterpret_cast<const unsigned char*>(records.data());
        source.size = records.size();
        jflat::UnflattenOutcome outcome = jflat::unflatten(source.source(), settings, {refuse, nullptr});
        EXPECT_EQ(outcome.result, jflat::UNFLATTEN_WRITE_ERROR) << each;
        // -u finds it at the first record, before the input is all read.
        if (each) {
            EXPECT_LT(source.position, records.size());
        }
    }
}

} // namespace
