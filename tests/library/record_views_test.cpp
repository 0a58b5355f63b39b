// flatten_records: each record as a view of its fields, the very bytes
// flatten writes for it; and the callback's stop.
#include <string>

#include <gtest/gtest.h>

#include "jflat/jflat.hpp"
#include "tracking_allocator.h"

namespace {

// Checks that flatten_records, given a callback, yields the same records as flatten writing to a
// sink. The join callback puts the fields of each view back together with separators, and the
// result is compared byte for byte with the sink's output for the same settings. Both separators
// must be set in the context before the run starts, as viewed() does. The other tests look at
// single fields, at a run ended by the callback and at refused allocations.
struct Joined {
    std::string records; // each view put together again as a record
    unsigned char fs, rs;
    std::size_t calls = 0;
    std::size_t stop_after = SIZE_MAX;
};

bool join(void* context, const jflat::RecordView& view) noexcept {
    auto& j = *static_cast<Joined*>(context);
    j.records.append(view.path, view.path_length);
    j.records += static_cast<char>(j.fs);
    j.records += view.type;
    j.records += static_cast<char>(j.fs);
    j.records.append(view.value, view.value_length);
    j.records += static_cast<char>(j.rs);
    // The record is appended before the count is tested, so the stopping call still leaves its
    // record: with stop_after 3 the calls return true, true, false and three records remain.
    return ++j.calls < j.stop_after;
}

bool append(void* context, const char* bytes, std::size_t length) noexcept {
    static_cast<std::string*>(context)->append(bytes, length);
    return true;
}

std::string flattened(const std::string& document, const jflat::FlattenSettings& settings) {
    jflat::MemorySource memory;
    memory.data = reinterpret_cast<const unsigned char*>(document.data());
    memory.size = document.size();
    std::string records;
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that yields
    // a string.
    EXPECT_EQ(jflat::flatten(memory.source(), settings, jflat::OutputSink{append, &records}).result,
              jflat::FLATTEN_OK);
    return records;
}

struct Viewed {
    int result;
    Joined joined;
    // Bytes the source had handed over when the run ended, not the bytes parsed.
    std::size_t read;
};

Viewed viewed(const std::string& document, const jflat::FlattenSettings& settings, std::size_t stop_after = SIZE_MAX,
              const jflat::Allocator& allocator = jflat::default_allocator()) {
    jflat::MemorySource memory;
    memory.data = reinterpret_cast<const unsigned char*>(document.data());
    memory.size = document.size();
    // Small reads let an early stop show in the position; a source that gave the whole document at
    // once would always end at its size.
    memory.chunk = 4096;
    Viewed v;
    v.joined.fs = settings.field_separator;
    v.joined.rs = settings.record_separator;
    v.joined.stop_after = stop_after;
    v.result = jflat::flatten_records(memory.source(), settings, join, &v.joined, allocator).result;
    v.read = memory.position;
    return v;
}

jflat::FlattenSettings stripping(unsigned char fs, unsigned char rs, bool index) {
    jflat::FlattenSettings s;
    s.text_writer = jflat::WRITE_STRIPPED;
    s.field_separator = fs;
    s.record_separator = rs;
    s.show_index = index;
    return s;
}

// Escapes, dropped bytes, separators that also stand in paths and values,
// and a name and values far larger than the output block: one the writer
// changes, one it leaves as it is (shown where the reader holds it).
const std::string document = "{\"a\\tb\":[1,\"x\\ny\",{\"c.d\":null,\"\":true}],\"e\\u0001\":{\"[1]\":\"1n1\"},\"" +
                             std::string(70000, 'n') + "\":[\"" + std::string(150000, 'v') + "\\\\\",\"" +
                             std::string(100000, 'w') + "\"]}";

TEST(RecordViews, AreTheRecordsFlattenWrites) {
    jflat::FlattenSettings indexed;
    indexed.show_index = true;
    indexed.raw_output = true;
    for (const jflat::FlattenSettings& s : {jflat::FlattenSettings{}, indexed, stripping('1', 'n', true),
                                            stripping('.', ']', false)}) {
        SCOPED_TRACE(std::string(1, static_cast<char>(s.field_separator)));
        Viewed v = viewed(document, s);
        EXPECT_EQ(v.result, jflat::FLATTEN_OK);
        EXPECT_EQ(v.joined.records, flattened(document, s));
        // The outer object, the first array and its five values make 7, the second object and its
        // string 9, the last array and its two strings 12.
        EXPECT_EQ(v.joined.calls, 12u);
    }
}

TEST(RecordViews, FieldsOfOneRecord) {
    struct Fields {
        std::string path, value;
        char type;
    } last{};
    // Each call overwrites the last, so after the outer object and the array only the string's
    // record remains. The fields are copied into strings because they are compared after the run.
    auto keep = [](void* context, const jflat::RecordView& view) noexcept {
        *static_cast<Fields*>(context) = {std::string(view.path, view.path_length),
                                           std::string(view.value, view.value_length), view.type};
        return true;
    };
    const std::string one = "{\"a\\tb\":[\"x\\\\y\"]}";
    jflat::MemorySource memory;
    memory.data = reinterpret_cast<const unsigned char*>(one.data());
    memory.size = one.size();
    jflat::FlattenSettings s;
    s.show_index = true;
    ASSERT_EQ(jflat::flatten_records(memory.source(), s, keep, &last).result, jflat::FLATTEN_OK);
    EXPECT_EQ(last.path, ".a\\tb[0]");
    EXPECT_EQ(last.type, 's');
    EXPECT_EQ(last.value, "x\\\\y");
}

TEST(RecordViews, CallbackStopsTheReading) {
    std::string many = "[";
    // Builds ["0","1",...] of 388,891 bytes, about 95 reads of 4096, so three records need only a
    // small part of it.
    for (int i = 0; i < 50000; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    many += "]";
    Viewed v = viewed(many, jflat::FlattenSettings{}, 3);
    EXPECT_EQ(v.result, jflat::FLATTEN_STOPPED);
    EXPECT_EQ(v.joined.calls, 3u);
    // The outer array comes first, with an empty path and an empty value.
    EXPECT_EQ(v.joined.records, "\ta\t\n[]\ts\t0\n[]\ts\t1\n");
    EXPECT_LT(v.read, many.size());
}

// A record too large for the output block is put together in a block of
// the allocator's: refused, the run ends in exhausted memory.
TEST(RecordViews, EveryAllocationRefusedInTurn) {
    jflat_test::TrackingAllocator counting;
    ASSERT_EQ(viewed(document, jflat::FlattenSettings{}, SIZE_MAX, counting.seam()).result, jflat::FLATTEN_OK);
    // The full run gives the number of allocations, and each pass then refuses a different one,
    // from 0 to the last.
    for (std::size_t refused = 0; refused < counting.calls; ++refused) {
        SCOPED_TRACE(refused);
        // A fresh allocator per pass keeps counts and live blocks from carrying over.
        jflat_test::TrackingAllocator allocator;
        allocator.fail_at = refused;
        EXPECT_EQ(viewed(document, jflat::FlattenSettings{}, SIZE_MAX, allocator.seam()).result,
                  jflat::FLATTEN_NO_MEMORY);
        // Blocks obtained before the refusal must have been given back by the time the run
        // returns.
        EXPECT_TRUE(allocator.live.empty());
        EXPECT_EQ(allocator.foreign, 0);
    }
}

} // namespace
