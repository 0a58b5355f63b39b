// flatten through the public header: each way a run can end, the records
// written before it, and how much of the input it read.
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "jflat/jflat.hpp"
#include "tracking_allocator.h"

namespace {

// Hands over the document in chunks, then ends it, or fails as a
// descriptor would.
struct Source {
    std::string bytes;
    std::size_t chunk = 0; // 0: as many as fit
    bool fails = false;
    std::size_t position = 0;

    static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
        auto& self = *static_cast<Source*>(context);
        std::size_t take = std::min(capacity, self.bytes.size() - self.position);
        if (self.chunk) take = std::min(take, self.chunk);
        if (take == 0) return self.fails ? -1 : 0;
        std::memcpy(buffer, self.bytes.data() + self.position, take);
        self.position += take;
        return static_cast<std::ptrdiff_t>(take);
    }
};

// Takes every block until the one numbered fail_at (from 0), which it
// refuses; it must never be called after that.
struct Sink {
    std::string bytes;
    std::size_t calls = 0;
    std::size_t fail_at = SIZE_MAX;
    bool called_after_failure = false;

    static bool write(void* context, const char* bytes, std::size_t length) noexcept {
        auto& self = *static_cast<Sink*>(context);
        if (self.calls++ > self.fail_at) self.called_after_failure = true;
        if (self.calls - 1 >= self.fail_at) return false;
        self.bytes.append(bytes, length);
        return true;
    }
};

// An array of count numbers: one record each, far more than a block holds.
std::string many_numbers(int count) {
    std::string d = "[";
    for (int i = 0; i < count; ++i) d += (i ? "," : "") + std::to_string(i);
    return d + "]";
}

std::string number_records(int count) {
    std::string r = "\ta\t\n";
    for (int i = 0; i < count; ++i) r += "[]\tn\t" + std::to_string(i) + "\n";
    return r;
}

struct Case {
    const char* name;
    std::string document;
    bool source_fails;
    std::size_t sink_fails_at; // SIZE_MAX: never
    bool each;                 // flush_each_record
    int result;
    std::string records;       // what the sink took
    bool reads_all;            // whether the whole document was read
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Outcomes : public testing::TestWithParam<Case> {};

TEST_P(Outcomes, RecordsAndInputRead) {
    const Case& c = GetParam();
    Source source;
    source.bytes = c.document;
    source.chunk = 4096;
    source.fails = c.source_fails;
    Sink sink;
    sink.fail_at = c.sink_fails_at;
    jflat::FlattenSettings settings;
    settings.flush_each_record = c.each;
    jflat_test::TrackingAllocator allocator;
    jflat::FlattenOutcome outcome =
        jflat::flatten(jflat::InputSource{Source::read, &source}, settings, jflat::OutputSink{Sink::write, &sink},
                       allocator.seam());
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(sink.bytes, c.records);
    EXPECT_EQ(source.position == source.bytes.size(), c.reads_all) << source.position;
    EXPECT_FALSE(sink.called_after_failure);
    EXPECT_TRUE(allocator.live.empty());
}

const int MANY = 100000;

INSTANTIATE_TEST_SUITE_P(
    Flatten, Outcomes,
    testing::Values(
        Case{"Complete", "[1]", false, SIZE_MAX, false, jflat::FLATTEN_OK, "\ta\t\n[]\tn\t1\n", true},
        Case{"InvalidAfterRecords", "[1,x]", false, SIZE_MAX, false, jflat::FLATTEN_INVALID,
             "\ta\t\n[]\tn\t1\n", true},
        Case{"CutShort", "[1", false, SIZE_MAX, false, jflat::FLATTEN_INVALID, "\ta\t\n[]\tn\t1\n", true},
        // A read error after a whole document is its own outcome; inside
        // one, the document is cut short.
        Case{"ReadErrorAfterTheDocument", "[1]", true, SIZE_MAX, false, jflat::FLATTEN_READ_ERROR,
             "\ta\t\n[]\tn\t1\n", true},
        Case{"ReadErrorInsideTheDocument", "[1", true, SIZE_MAX, false, jflat::FLATTEN_INVALID,
             "\ta\t\n[]\tn\t1\n", true},
        // A failed sink: found at the last flush, at the first full block,
        // or at the first record under flush_each_record; then nothing more
        // is read.
        Case{"WriteErrorAtTheEnd", "[1]", false, 0, false, jflat::FLATTEN_WRITE_ERROR, "", true},
        Case{"WriteErrorAtAFullBlock", many_numbers(MANY), false, 0, false, jflat::FLATTEN_WRITE_ERROR, "",
             false},
        Case{"WriteErrorAfterARecord", many_numbers(MANY), false, 1, true, jflat::FLATTEN_WRITE_ERROR, "\ta\t\n",
             false},
        Case{"WriteErrorBeforeALaterFault", many_numbers(MANY) + "x", false, 0, false,
             jflat::FLATTEN_WRITE_ERROR, "", false},
        Case{"ManyRecords", many_numbers(MANY), false, SIZE_MAX, false, jflat::FLATTEN_OK, number_records(MANY),
             true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every allocation refused in turn: exhausted memory, every block released,
// and only records that a whole run writes first. The first is the run's
// own state: refused, nothing is read.
TEST(Flatten, EveryAllocationRefusedInTurn) {
    const std::string document = "{\"" + std::string(300, 'k') + "\":[\"" + std::string(100000, 's') +
                                 "\",{\"a\":[[1]]}]}";
    jflat_test::TrackingAllocator counting;
    Source whole_source;
    whole_source.bytes = document;
    Sink whole;
    ASSERT_EQ(jflat::flatten(jflat::InputSource{Source::read, &whole_source}, jflat::FlattenSettings{},
                             jflat::OutputSink{Sink::write, &whole}, counting.seam())
                  .result,
              jflat::FLATTEN_OK);
    ASSERT_GT(counting.calls, 3u);
    for (std::size_t refused = 0; refused < counting.calls; ++refused) {
        SCOPED_TRACE(refused);
        jflat_test::TrackingAllocator allocator;
        allocator.fail_at = refused;
        Source source;
        source.bytes = document;
        Sink sink;
        jflat::FlattenOutcome outcome = jflat::flatten(jflat::InputSource{Source::read, &source},
                                                       jflat::FlattenSettings{},
                                                       jflat::OutputSink{Sink::write, &sink}, allocator.seam());
        EXPECT_EQ(outcome.result, jflat::FLATTEN_NO_MEMORY);
        EXPECT_TRUE(allocator.live.empty());
        EXPECT_EQ(allocator.foreign, 0);
        EXPECT_EQ(whole.bytes.compare(0, sink.bytes.size(), sink.bytes), 0);
        if (refused == 0) {
            EXPECT_EQ(source.position, 0u);
        }
    }
}

} // namespace
