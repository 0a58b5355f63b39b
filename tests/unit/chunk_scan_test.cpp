// The planner's scans of a chunk against the same readings done a byte at
// a time, on every kind of chunk, valid or not: random bytes weighted to
// those that matter, runs of backslashes and quotes at the edges of the
// scans' blocks of 64, nesting beyond the limits either way, and lengths of
// every remainder. The program's own functions may run a copy of the
// blocks built for the processor (AVX2 on x86-64); this file compiles
// one more for the build's target, and checks both.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parallel/chunk_blocks.h"
#include "parallel/chunk_scan.h"
#include "vectors/vectors.h"

namespace {

using jflat::ChunkReading;
using jflat::ChunkScanner;
using jflat::MAX_OPEN_CONTAINERS;
using jflat::StackChange;
using jflat::StringState;

ChunkReading cleared() {
    ChunkReading r;
    r.before_cut = StackChange();
    r.after_cut = StackChange();
    r.has_cut = false;
    r.cut_offset = 0;
    return r;
}

// The readings as their header states them, byte by byte: a backslash
// escapes the next byte wherever it stands, a quote that is not escaped
// opens or closes a string, and brackets and commas outside strings
// change the stack whether escaped or not.
struct ByteReading {
    ChunkReading reading;
    std::size_t scanned; // up to the cut, or all of it

    ByteReading(const std::string& chunk, std::uint64_t offset, StringState from, bool wants_cut) {
        ChunkReading& r = reading = cleared();
        StackChange* change = &r.before_cut;
        bool escaped = from == jflat::AFTER_BACKSLASH;
        bool in_string = from != jflat::OUTSIDE_STRING;
        bool stopped = false;
        scanned = chunk.size();
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            char c = chunk[i];
            bool this_escaped = escaped;
            escaped = c == '\\' && !this_escaped;
            if (c == '"' && !this_escaped) in_string = !in_string;
            if (stopped || in_string) continue;
            StackChange& s = *change;
            std::uint64_t& innermost = s.opened ? s.opens[s.opened - 1].commas : s.commas;
            if (c == ',') {
                ++innermost;
                if (wants_cut) {
                    s.stopped_at_comma = true;
                    wants_cut = false;
                    r.has_cut = true;
                    r.cut_offset = offset + i + 1;
                    if (scanned == chunk.size()) scanned = i + 1;
                    change = &r.after_cut;
                }
            } else if (c == '[' || c == '{') {
                if (s.opened == MAX_OPEN_CONTAINERS) {
                    s.beyond_limits = stopped = true;
                    continue;
                }
                s.opens[s.opened++] = {c == '[' ? jflat::TYPE_ARRAY : jflat::TYPE_OBJECT, offset + i, 0};
            } else if (c == ']' || c == '}') {
                if (s.opened) {
                    --s.opened;
                } else if (s.closed == MAX_OPEN_CONTAINERS) {
                    s.beyond_limits = stopped = true;
                } else {
                    s.closed_commas[s.closed++] = s.commas;
                    s.commas = 0;
                }
            }
        }
        r.end = !in_string ? jflat::OUTSIDE_STRING : escaped ? jflat::AFTER_BACKSLASH : jflat::INSIDE_STRING;
    }
};

// Every field, the slots past the counts among them.
void expect_same_change(const StackChange& got, const StackChange& want, const char* which) {
    SCOPED_TRACE(which);
    EXPECT_EQ(got.beyond_limits, want.beyond_limits);
    EXPECT_EQ(got.stopped_at_comma, want.stopped_at_comma);
    EXPECT_EQ(got.closed, want.closed);
    EXPECT_EQ(got.commas, want.commas);
    EXPECT_EQ(got.opened, want.opened);
    for (std::size_t i = 0; i < MAX_OPEN_CONTAINERS; ++i) {
        EXPECT_EQ(got.closed_commas[i], want.closed_commas[i]) << "closed " << i;
        EXPECT_EQ(got.opens[i].type, want.opens[i].type) << "opened " << i;
        EXPECT_EQ(got.opens[i].offset, want.opens[i].offset) << "opened " << i;
        EXPECT_EQ(got.opens[i].commas, want.opens[i].commas) << "opened " << i;
    }
}

void expect_same_reading(const ChunkReading& got, const ChunkReading& want) {
    expect_same_change(got.before_cut, want.before_cut, "before the cut");
    expect_same_change(got.after_cut, want.after_cut, "after the cut");
    EXPECT_EQ(got.has_cut, want.has_cut);
    EXPECT_EQ(got.cut_offset, want.cut_offset);
    EXPECT_EQ(got.end, want.end);
}

std::string shown(const std::string& chunk) {
    std::string s;
    for (unsigned char c : chunk) s += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
    return s;
}

// All three scans of a chunk against the byte readings.
void expect_scans_right(const std::string& chunk, std::uint64_t offset) {
    SCOPED_TRACE("chunk of " + std::to_string(chunk.size()) + " at " + std::to_string(offset) + ": " + shown(chunk));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
    for (bool document_start : {false, true}) {
        SCOPED_TRACE(document_start ? "starting the document" : "with a cut");
        ChunkReading outside, inside;
        jflat::read_chunk_both_ways(jflat::chunk_scanner(), bytes, chunk.size(), offset, document_start, outside,
                                    inside);
        expect_same_reading(outside, ByteReading(chunk, offset, jflat::OUTSIDE_STRING, !document_start).reading);
        expect_same_reading(inside, ByteReading(chunk, offset, jflat::INSIDE_STRING, !document_start).reading);
        ChunkReading target_outside = cleared(), target_inside = cleared();
        jflat::read_both_ways<jflat::vectors::Blocks>(bytes, chunk.size(), offset, document_start, target_outside,
                                                      target_inside);
        expect_same_reading(target_outside, outside);
        expect_same_reading(target_inside, inside);
    }
    StringState after[jflat::STRING_STATES];
    jflat::string_states_after(bytes, chunk.size(), after);
    for (StringState from : {jflat::OUTSIDE_STRING, jflat::INSIDE_STRING, jflat::AFTER_BACKSLASH}) {
        SCOPED_TRACE("from state " + std::to_string(from));
        EXPECT_EQ(after[from], ByteReading(chunk, offset, from, false).reading.end);
        for (bool stop_after_comma : {false, true}) {
            ByteReading want(chunk, offset, from, stop_after_comma);
            StackChange change;
            std::size_t scanned =
                jflat::scan_structure(bytes, chunk.size(), offset, from, stop_after_comma, change);
            EXPECT_EQ(scanned, want.scanned);
            expect_same_change(change, want.reading.before_cut, "scanned");
        }
    }
}

// Bytes that matter to the scans, most of the time.
std::string random_chunk(std::mt19937& random, std::size_t length) {
    static const char matter[] = "\"\\[]{},:a 1";
    std::string chunk(length, ' ');
    for (char& c : chunk) {
        unsigned pick = random() % 16;
        c = pick < sizeof matter - 1 ? matter[pick] : static_cast<char>(random() % 256);
    }
    return chunk;
}

TEST(ChunkScan, RandomChunksOfEveryLength) {
    std::mt19937 random(20261225);
    for (int i = 0; i < 3300; ++i) {
        // The last ones long enough for several of the batches of blocks
        // that the readings walk, ending anywhere around a batch's edge.
        std::size_t length = i < 300    ? i
                             : i < 3000 ? random() % 1000
                                        : (1 + random() % 3) * 64 * 64 + random() % 200 - 100;
        expect_scans_right(random_chunk(random, length), random() % 100000);
        if (HasFailure()) return;
    }
}

// Runs of backslashes of every length ending at every place around the
// edges of the first blocks, before a quote, a bracket or the end.
TEST(ChunkScan, BackslashRunsAndQuotesAcrossBlockEdges) {
    for (std::size_t run = 1; run <= 70; ++run)
        for (std::size_t end = 1; end <= 200; ++end) {
            if (run > end) continue;
            std::string chunk = std::string(end - run, 'a') + std::string(run, '\\');
            expect_scans_right(chunk, 0);
            expect_scans_right(chunk + "\",[\"]", 0);
            expect_scans_right("\"" + chunk + "\"x,{", 0);
            if (HasFailure()) return;
        }
    // Every string of quotes and backslashes up to 12 bytes, placed to
    // straddle the first edge.
    for (unsigned length = 1; length <= 12; ++length)
        for (unsigned bits = 0; bits < 1u << length; ++bits) {
            std::string tail;
            for (unsigned b = 0; b < length; ++b) tail += bits >> b & 1 ? '\\' : '"';
            expect_scans_right(std::string(64 - length / 2, ',') + tail + "[,]", 7);
            if (HasFailure()) return;
        }
}

TEST(ChunkScan, NestingBeyondTheLimitsEitherWay) {
    const std::size_t limit = MAX_OPEN_CONTAINERS;
    std::vector<std::string> chunks;
    for (std::size_t depth : {limit - 1, limit, limit + 1, 2 * limit + 5}) {
        chunks.push_back(std::string(depth, '['));
        chunks.push_back(std::string(depth, ']'));
        chunks.push_back("1," + std::string(depth, '{') + "\"a\":1,2");
        chunks.push_back(std::string(depth, '}') + ",3,4");
        std::string mixed;
        for (std::size_t i = 0; i < depth; ++i) mixed += "1,]";
        chunks.push_back(mixed + "[,[,{");
        chunks.push_back("\"" + std::string(depth, '[') + "\"" + std::string(depth, '['));
    }
    for (const std::string& chunk : chunks)
        for (std::size_t shift : {0, 1, 31, 63}) expect_scans_right(std::string(shift, ' ') + chunk, 1000);
}

// Whether two readings agree in every field, quickly, for the tests that
// make many; expect_same_reading says where they differ.
bool same_change(const StackChange& a, const StackChange& b) {
    if (a.beyond_limits != b.beyond_limits || a.stopped_at_comma != b.stopped_at_comma || a.closed != b.closed ||
        a.commas != b.commas || a.opened != b.opened)
        return false;
    for (std::size_t i = 0; i < MAX_OPEN_CONTAINERS; ++i)
        if (a.closed_commas[i] != b.closed_commas[i] || a.opens[i].type != b.opens[i].type ||
            a.opens[i].offset != b.opens[i].offset || a.opens[i].commas != b.opens[i].commas)
            return false;
    return true;
}
bool same_reading(const ChunkReading& a, const ChunkReading& b) {
    return same_change(a.before_cut, b.before_cut) && same_change(a.after_cut, b.after_cut) &&
           a.has_cut == b.has_cut && a.cut_offset == b.cut_offset && a.end == b.end;
}

// Every byte value at every place of a block, among bytes of each kind
// that the masks tell apart (a byte taken for a quote turns the strings
// over, one taken for a backslash escapes the quote after it, one taken
// for a bracket or a comma changes the stack), as a whole block before
// another and as the last byte of a short one: the masks of the blocks
// that the processor's scan is built on, against the byte readings.
TEST(ChunkScan, EveryByteAtEveryPlaceOfABlock) {
    const ChunkScanner scanner = jflat::chunk_scanner();
    for (char filler : {' ', '"', '\\', ','}) {
        for (int x = 0; x < 256; ++x) {
            for (std::size_t at = 0; at < 128; ++at) {
                std::string chunk(128, filler);
                chunk[at] = static_cast<char>(x);
                if (at >= 64) chunk.resize(at + 1);
                const unsigned char* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
                ChunkReading outside, inside;
                jflat::read_chunk_both_ways(scanner, bytes, chunk.size(), 0, false, outside, inside);
                ByteReading want_outside(chunk, 0, jflat::OUTSIDE_STRING, true);
                ByteReading want_inside(chunk, 0, jflat::INSIDE_STRING, true);
                if (same_reading(outside, want_outside.reading) && same_reading(inside, want_inside.reading))
                    continue;
                SCOPED_TRACE("byte " + std::to_string(x) + " at " + std::to_string(at) + " among " + shown({filler}));
                expect_same_reading(outside, want_outside.reading);
                expect_same_reading(inside, want_inside.reading);
                return;
            }
        }
    }
}

// The cut on the first comma, wherever it falls in its block, with
// brackets around it under both readings.
TEST(ChunkScan, CutsAtEveryPlaceOfABlock) {
    for (std::size_t at = 0; at < 130; ++at) {
        std::string chunk(at, ' ');
        for (std::size_t i = 0; i < at; ++i) chunk[i] = "[]{} \"x"[i % 7];
        expect_scans_right(chunk + ",[1,2],]}", 5);
    }
}

} // namespace
