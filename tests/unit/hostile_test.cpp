// The reader on input cut short and split anywhere: every cut ends in the
// right result, reports only what the full document reports, and releases
// every buffer.
#include <gtest/gtest.h>

#include <string>

#include "chunk_sizes.h"
#include "event_recorder.h"
#include "reader/reader.h"
#include "tracking_allocator.h"

namespace {

using jflat_test::chunk_sizes;
using jflat_test::Event;
using jflat_test::Reading;

// Reads the first size bytes of doc, and checks that every buffer is
// released whatever the outcome.
Reading read_cut(const std::string& doc, std::size_t size, std::size_t chunk) {
    jflat_test::TrackingAllocator blocks;
    Reading reading = jflat_test::read_events(doc.substr(0, size), chunk, blocks.seam());
    EXPECT_TRUE(blocks.live.empty()) << blocks.live.size() << " blocks not released";
    EXPECT_EQ(blocks.foreign, 0);
    return reading;
}

// Every value kind, escapes of every sort, nesting, an empty name and a
// name with a control character.
const std::string rich_document =
    "{\"a\":[1,-2.5e3,true,false,null,\"x\\\"y\\u00e9\\ud83d\\ude00\\/\"],"
    " \"b\" : { \"\" : {} } ,\"c\\n\":[[],{}],\"d\":\"\\ud800\\u0041tail\",\"e\":[0]}";

TEST(TruncatedInput, ObjectCutAtEveryByte) {
    Reading full = read_cut(rich_document, rich_document.size(), 0);
    ASSERT_EQ(full.result, jflat::READ_OK);
    ASSERT_EQ(full.events.size(), 16u);
    for (std::size_t chunk : chunk_sizes) {
        for (std::size_t cut = 0; cut < rich_document.size(); ++cut) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ": " + rich_document.substr(0, cut));
            Reading r = read_cut(rich_document, cut, chunk);
            // Nothing at all is a complete (empty) document; any other cut
            // leaves the object open.
            EXPECT_EQ(r.result, cut == 0 ? jflat::READ_OK : jflat::READ_INVALID);
            ASSERT_LE(r.events.size(), full.events.size());
            for (std::size_t i = 0; i < r.events.size(); ++i) {
                const Event& whole = full.events[i];
                const Event& got = r.events[i];
                if (got == whole) continue;
                // Only the last value may differ: a number reported as far
                // as the cut let it go.
                EXPECT_EQ(i + 1, r.events.size());
                EXPECT_EQ(got.type, 'n');
                EXPECT_EQ(whole.type, 'n');
                EXPECT_EQ(got.path, whole.path);
                EXPECT_EQ(got.n, whole.n);
                EXPECT_EQ(whole.value.compare(0, got.value.size(), got.value), 0) << got.value;
            }
        }
    }
}

TEST(TruncatedInput, TopLevelScalarsCutAtEveryByte) {
    struct Case {
        std::string doc;
        bool prefixes_complete; // whether every non-empty cut is a document of its own
    } cases[] = {
        {"-12.5e+3", true},
        {"\"ab\\u00e9\\n\"", false},
        {"true", false},
        {"false", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : chunk_sizes) {
            for (std::size_t cut = 1; cut < c.doc.size(); ++cut) {
                SCOPED_TRACE("chunk " + std::to_string(chunk) + ": " + c.doc.substr(0, cut));
                Reading r = read_cut(c.doc, cut, chunk);
                if (c.prefixes_complete) {
                    EXPECT_EQ(r.result, jflat::READ_OK);
                    ASSERT_EQ(r.events.size(), 1u);
                    EXPECT_EQ(r.events[0], (Event{"", 'n', c.doc.substr(0, cut), 1}));
                } else {
                    EXPECT_EQ(r.result, jflat::READ_INVALID);
                    EXPECT_TRUE(r.events.empty());
                }
            }
        }
    }
}

TEST(SplitInput, EverySplitGivesTheSameEvents) {
    // How the bytes arrive never changes what is reported, for valid and
    // invalid documents alike.
    const std::string docs[] = {
        rich_document,
        "[\"" + std::string(70000, 's') + "\",{\"" + std::string(5000, 'n') + "\\t\":1}]",
        "[\"\\ud800\\n\",\"\\ud800\",\"\\ud800\\ud800\\udc00\",\"a\\u0000b\"]",
        "{\"a\":[1,2,{\"b\":\"unterminated",
        "[1,2]x",
    };
    for (const auto& doc : docs) {
        Reading reference = read_cut(doc, doc.size(), 0);
        for (std::size_t chunk : chunk_sizes) {
            SCOPED_TRACE(std::to_string(chunk) + ": " + doc.substr(0, 60));
            Reading r = read_cut(doc, doc.size(), chunk);
            EXPECT_EQ(r.result, reference.result);
            ASSERT_EQ(r.events.size(), reference.events.size());
            for (std::size_t i = 0; i < r.events.size(); ++i)
                EXPECT_TRUE(r.events[i] == reference.events[i]) << "event " << i;
        }
    }
}

} // namespace
