// A document read on several threads gives what reading it in order gives:
// the same records, outcome and final offset, wherever the chunk edges
// fall, with every option set, for valid and invalid documents, a failing
// or shortened file and refused memory.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parallel_reading.h"
#include "tracking_allocator.h"

namespace {

using jflat::FlattenSettings;
using jflat::ParallelSettings;
using jflat_test::FakeFile;
using jflat_test::Reading;

std::vector<FlattenSettings> option_sets() {
    std::vector<FlattenSettings> sets(4);
    sets[1].show_index = true;
    sets[2].raw_output = true;
    sets[2].show_index = true;
    sets[3].text_writer = jflat::WRITE_STRIPPED;
    sets[3].field_separator = 'a';
    sets[3].record_separator = '\\';
    return sets;
}

ParallelSettings tiny_chunks(std::size_t chunk, std::size_t share = 1u << 20) {
    ParallelSettings p;
    p.threads = 3;
    p.chunk_size = chunk;
    p.chunks_per_thread = 2;
    p.output_share = share;
    return p;
}

// Compares both readings of file from start; size: the size it seemed to
// have at the start (the file's own by default).
void expect_same(const FakeFile& file, const FlattenSettings& settings, const ParallelSettings& parallel,
                 std::uint64_t start = 0, std::uint64_t size = UINT64_MAX) {
    if (size == UINT64_MAX) size = file.bytes.size();
    Reading in_order = jflat_test::read_in_order(file, start, settings);
    bool ran = false;
    Reading on_threads = jflat_test::read_in_parallel(file, start, size, settings, parallel, ran);
    if (!ran) {
        // Nothing left to read: the caller reads it in order.
        EXPECT_LE(size, start);
        EXPECT_EQ(on_threads.output, "");
        return;
    }
    EXPECT_EQ(on_threads.result, in_order.result);
    EXPECT_EQ(on_threads.offset, in_order.offset);
    EXPECT_EQ(on_threads.output, in_order.output);
}

void expect_same_at_every_split(const std::string& document, bool every_option_set) {
    FakeFile file{document};
    std::vector<FlattenSettings> sets = every_option_set ? option_sets() : std::vector<FlattenSettings>(1);
    for (const FlattenSettings& settings : sets)
        for (std::size_t chunk : {1, 2, 3, 5, 7, 16, 61}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            expect_same(file, settings, tiny_chunks(chunk));
            // Outputs that outgrow their share and go straight through.
            expect_same(file, settings, tiny_chunks(chunk, 8));
        }
}

std::string nested(int depth, const std::string& inside) {
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

const std::vector<std::string> valid_documents = {
    R"({"a":[1,2,{"b\"c":"x\\"}],"d\u00e9":"\ud83d\ude00","e":{"f":[true,false,null]},"g":-1.5e+3})",
    // Backslash runs of either parity before quotes, at every offset of the edges.
    R"(["\\","\\\\","\"","\\\"",",\\\\\\\"",",{\"\\",{"\\":"\"\\"}])",
    R"({"k\"ey":{"x":[1,2],"y\\":{"z":[3,4],"w":{}}},"v":[[],[{}],[[5,6]]],"u":"a,b]}"})",
    "[12345678901234567890,0.000001,-0,1e99,true,false,null,\"\",[]]",
    " \n\t{ \"a\" : [ 1 , 2 ] , \"b\"\r\n:\"c\" } \n",
    "\"a whole document in one string, with \\u0041 and \\n\"",
    "42",
    "",
    "   ",
    nested(63, "1,\"x\""),
    nested(20, "{\"n\":[1,{\"m\":[2,3]},4]}") ,
};

TEST(Parallel, ValidDocumentsAtEverySplitWithEveryOptionSet) {
    for (const std::string& document : valid_documents) {
        SCOPED_TRACE(document);
        expect_same_at_every_split(document, true);
    }
}

TEST(Parallel, ManySmallValuesAndOneHugeValue) {
    std::string many = "[";
    for (int i = 0; i < 3000; ++i) many += std::to_string(i * 7) + (i % 3 ? ",\"s\"," : ",{\"k\":[null]},");
    many += "0]";
    std::string huge = "{\"big\":\"";
    for (int i = 0; i < 40000; ++i) huge += i % 17 ? "ab\\\\" : "\\u00e9\\\"";
    huge += "\",\"after\":[1,2]}";
    for (const std::string* document : {&many, &huge}) {
        FakeFile file{*document};
        for (std::size_t chunk : {7, 100, 4096, 65536})
            for (const FlattenSettings& settings : option_sets()) expect_same(file, settings, tiny_chunks(chunk));
    }
}

// Names from just short of those the readers read where they lie to a
// few times longer: on the path of many cuts, replaced at a depth between
// two cuts, closed inside a piece and followed by another (which the
// piece's reader then reads into its own block), escaped.
TEST(Parallel, LongNamesOnThePathOfCutsAtEverySplit) {
    auto name = [](std::size_t length, char c) { return "\"" + std::string(length, c) + "\""; };
    std::string escaped = "\"" + std::string(120, 'e') + "\\\"\\\\\\u00e9" + std::string(140, 'f') + "\"";
    const std::vector<std::string> documents = {
        "{" + name(255, 'a') + ":[1,2,3]," + name(256, 'b') + ":{" + name(257, 'c') + ":[4,5,6],\"w\":[7,8]}," +
            escaped + ":[9,10,[11,12]]," + name(700, 'd') + ":{}}",
        "[{" + name(400, 'p') + ":[1,2]},{" + name(400, 'q') + ":[3,{" + name(300, 'r') + ":[4,5]},6]},7,{" +
            name(260, 's') + ":{" + name(261, 't') + ":[8,9,10,11]}}]",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document.substr(0, 40));
        expect_same_at_every_split(document, true);
    }
}

// A document whose long names (two levels) lie on the path of every cut:
// of names of name_length (and half that), with escapes at both ends,
// over many strings a chunk apart.
std::string long_path_document(std::size_t name_length) {
    std::string d = "{\"head\":[1,2],\"\\\"" + std::string(name_length, 'n') + "\\\\\":{\"k\":1,\"" +
                    std::string(name_length / 2, 'm') + "\\u00e9\":[";
    for (int i = 0; i < 150; ++i) d += (i ? ",\"" : "\"") + std::string(700, static_cast<char>('a' + i % 26)) + "\"";
    return d + "]},\"tail\":[3]}";
}

// The memory a reading on threads holds beyond the same reading with
// one-byte names stays within a few times the long names' length (the
// settled stack's one copy, and finding and reading a name once), however
// many cuts lie under them: a copy for each cut, or for each reader that
// starts under them, would take many times that.
TEST(Parallel, LongNamesOverManyCutsAreHeldOnce) {
    const std::size_t name_length = 64u << 10;
    ParallelSettings parallel = tiny_chunks(1024, 8);
    auto peak_of = [&](const std::string& document) {
        FakeFile file{document};
        Reading in_order = jflat_test::read_in_order(file, 0, FlattenSettings());
        jflat_test::TrackingAllocator tracking;
        bool ran = false;
        Reading r = jflat_test::read_in_parallel(file, 0, file.bytes.size(), FlattenSettings(), parallel, ran,
                                                 tracking.seam());
        EXPECT_TRUE(ran);
        EXPECT_EQ(r, in_order);
        EXPECT_TRUE(tracking.live.empty());
        return tracking.peak;
    };
    std::size_t with_short_names = peak_of(long_path_document(2));
    std::size_t with_long_names = peak_of(long_path_document(name_length));
    std::size_t names = name_length + name_length / 2;
    // Slots for the cuts of three rounds of two chunks a thread, on three
    // threads: 21 of them, each under both names.
    EXPECT_LE(with_long_names, with_short_names + 8 * names)
        << "beyond the short names: " << (with_long_names - with_short_names) << " for names of " << names;
}

TEST(Parallel, InvalidDocumentsWithAFaultAtEveryPosition) {
    const std::string document = valid_documents[2];
    FakeFile file;
    for (std::size_t at = 0; at < document.size(); ++at)
        for (char bad : {'}', ']', '"', ',', 'x', '\x01', '\\', ':'}) {
            file.bytes = document;
            file.bytes[at] = bad;
            SCOPED_TRACE(file.bytes);
            for (std::size_t chunk : {1, 3, 7}) expect_same(file, FlattenSettings(), tiny_chunks(chunk));
        }
}

TEST(Parallel, InvalidDocumentsOfEveryKind) {
    std::vector<std::string> documents = {
        nested(64, "1"), nested(63, "[]"), "{} {}", "[1],[2]", "1 2", "[1,]", "{\"a\":1,}", "{,}", "[1 2]",
        "\xEF\xBB\xBF[]", "[\"a\tb\"]", "[\"\\x\"]", "[\"\\ud800\"]", "tru", "nulL", "]", "[}", "{\"a\"}",
    };
    // A valid document cut at every length.
    for (std::size_t length = 1; length < valid_documents[0].size(); ++length)
        documents.push_back(valid_documents[0].substr(0, length));
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        expect_same_at_every_split(document, false);
    }
}

// Larger than a few of the reader's blocks, so that where the file is left
// (the end of the block that holds the fault) can differ.
std::string large_document() {
    std::string d = "{\"list\":[";
    for (int i = 0; i < 40000; ++i) d += "{\"id\":" + std::to_string(i) + ",\"name\":\"n\\\"" + std::to_string(i) + "\"},";
    d += "{}]}";
    return d;
}

TEST(Parallel, FaultsInALargeDocumentLeaveTheOffsetAtTheirBlock) {
    const std::string document = large_document();
    for (std::size_t at : {std::size_t(70000), std::size_t(65535), std::size_t(65536), document.size() / 2,
                           document.size() - 2}) {
        FakeFile file{document};
        file.bytes[at] = '#';
        SCOPED_TRACE(at);
        expect_same(file, FlattenSettings(), tiny_chunks(4096));
        expect_same(file, FlattenSettings(), tiny_chunks(65536, 4096));
        // A second document after it, and a start inside the file.
        file.bytes = "garbage" + document + " []";
        expect_same(file, FlattenSettings(), tiny_chunks(4096), 7);
    }
}

TEST(Parallel, AReadErrorGivesWhatReadingInOrderMeetsThere) {
    const std::string document = large_document();
    for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(100), std::uint64_t(65536), std::uint64_t(200000),
                             std::uint64_t(document.size() - 1)}) {
        FakeFile file{document};
        file.failing_offset = at;
        SCOPED_TRACE(at);
        expect_same(file, FlattenSettings(), tiny_chunks(4096));
        expect_same(file, FlattenSettings(), tiny_chunks(100000));
        // Chunks of whole blocks, which the readers take their bytes from.
        expect_same(file, FlattenSettings(), tiny_chunks(65536));
    }
}

TEST(Parallel, AFileThatShrankIsReadAsItIsNow) {
    const std::string document = large_document();
    for (std::size_t length : {std::size_t(0), std::size_t(5), std::size_t(65536), document.size() / 3,
                               document.size() - 1}) {
        FakeFile file{document.substr(0, length)};
        SCOPED_TRACE(length);
        expect_same(file, FlattenSettings(), tiny_chunks(4096), 0, document.size());
        expect_same(file, FlattenSettings(), tiny_chunks(65536), 0, document.size());
    }
}

TEST(Parallel, AFileThatGrewIsReadToItsNewEnd) {
    FakeFile file{large_document() + "   "};
    expect_same(file, FlattenSettings(), tiny_chunks(4096), 0, file.bytes.size() - 1000);
    expect_same(file, FlattenSettings(), tiny_chunks(65536), 0, file.bytes.size() - 1000);
}

// Takes the first limit bytes, then fails.
struct FailingSink {
    std::string taken;
    std::size_t limit;
    static bool write(void* context, const char* bytes, std::size_t length) noexcept {
        FailingSink& s = *static_cast<FailingSink*>(context);
        if (s.taken.size() + length > s.limit) return false;
        s.taken.append(bytes, length);
        return true;
    }
};

TEST(Parallel, AFailedWriteEndsTheReadingAfterAPrefixOfTheRecords) {
    FakeFile file{large_document()};
    const std::string records = jflat_test::read_in_order(file, 0, FlattenSettings()).output;
    for (std::size_t limit : {std::size_t(0), std::size_t(1000), std::size_t(70000), records.size() / 2,
                              records.size() - 1}) {
        // Shares small enough that pieces also write straight through.
        for (std::size_t share : {std::size_t(8), std::size_t(1u << 20)}) {
            SCOPED_TRACE(std::to_string(limit) + " " + std::to_string(share));
            FailingSink sink;
            sink.limit = limit;
            jflat::ParallelOutcome done = jflat::flatten_in_parallel(
                file.file(), 0, file.bytes.size(), FlattenSettings(), {FailingSink::write, &sink},
                tiny_chunks(65536, share));
            ASSERT_TRUE(done.ran);
            EXPECT_EQ(done.outcome.result, jflat::FLATTEN_WRITE_ERROR);
            EXPECT_EQ(records.compare(0, sink.taken.size(), sink.taken), 0);
        }
    }
}

// Every allocation refused in turn: while the reading is set up, and while
// the pieces run. A piece's names and strings come from a small region of
// its own until they outgrow it: the pieces of the first document take
// nothing from the allocator, the second has a name and a string that
// outgrow it inside a piece.
TEST(Parallel, RefusedMemoryGivesTheSameOrTheOutcomeOfNoMemoryAfterAPrefix) {
    const struct {
        std::string document;
        std::size_t chunk;
        bool pieces_allocate;
    } cases[] = {
        {valid_documents[2] + std::string(10, ' '), 5, false},
        {R"({"a":[1,2],")" + std::string(20000, 'n') + R"(":[3,")" + std::string(100000, 's') + R"(\n",4],"z":5})",
         4096, true},
    };
    for (const auto& c : cases) {
        FakeFile file{c.document};
        Reading in_order = jflat_test::read_in_order(file, 0, FlattenSettings());
        ASSERT_EQ(in_order.result, jflat::FLATTEN_OK);
        bool refused_while_running = false;
        for (std::size_t refuse = 0; refuse < 400; ++refuse) {
            jflat_test::TrackingAllocator refusing;
            refusing.fail_at = refuse;
            jflat::Allocator allocator = refusing.seam();
            bool ran = false;
            Reading r = jflat_test::read_in_parallel(file, 0, file.bytes.size(), FlattenSettings(),
                                                     tiny_chunks(c.chunk), ran, allocator);
            SCOPED_TRACE(refuse);
            if (!ran) {
                EXPECT_TRUE(r.output.empty());
                continue;
            }
            if (refusing.calls > refuse) refused_while_running = true;
            if (r.result == jflat::FLATTEN_NO_MEMORY) {
                EXPECT_EQ(in_order.output.compare(0, r.output.size(), r.output), 0);
            } else {
                // A piece refused memory is read again in order.
                EXPECT_EQ(r, in_order);
            }
        }
        EXPECT_EQ(refused_while_running, c.pieces_allocate) << "chunks of " << c.chunk;
    }
}

TEST(Parallel, OnlyTheChunksAndSharesGoToTheKeeperWhereGiven) {
    FakeFile file{"[" + valid_documents[2] + "," + valid_documents[0] + "]"};
    Reading in_order = jflat_test::read_in_order(file, 0, FlattenSettings());
    for (bool leave : {false, true}) {
        SCOPED_TRACE(leave);
        jflat_test::TrackingAllocator counting;
        jflat::Allocator allocator = counting.seam();
        ParallelSettings parallel = tiny_chunks(7);
        std::vector<void*> kept;
        if (leave) parallel.left_at_exit = {jflat_test::collect_block, &kept};
        bool ran = false;
        Reading r = jflat_test::read_in_parallel(file, 0, file.bytes.size(), FlattenSettings(), parallel, ran,
                                                 allocator);
        ASSERT_TRUE(ran);
        EXPECT_EQ(r, in_order);
        // The chunks and the shares went to the keeper; every other block
        // is given back.
        EXPECT_EQ(kept.size(), leave ? jflat::BLOCKS_LEFT_AT_EXIT : 0u);
        EXPECT_EQ(counting.blocks_out(), std::set<void*>(kept.begin(), kept.end()));
        for (void* block : kept) jflat_test::TrackingAllocator::release(&counting, block);
    }
}

} // namespace
