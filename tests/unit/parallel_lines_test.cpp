// JSON Lines read on several threads against the same file read in order:
// the records, the outcome with its line and offset, and where the file is
// left, at tiny pieces so that every line end falls at every place in a
// piece, with a fault or a failed read at every position.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "parallel/parallel_lines.h"
#include "parallel_reading.h"

namespace {

using jflat_test::FakeFile;

struct LinesReading {
    std::string output;
    jflat::FlattenOutcome outcome;
    std::uint64_t position = 0;
};

void expect_same(const LinesReading& got, const LinesReading& want) {
    EXPECT_EQ(got.output, want.output);
    EXPECT_EQ(got.outcome.result, want.outcome.result);
    EXPECT_EQ(got.outcome.line, want.outcome.line);
    EXPECT_EQ(got.outcome.offset, want.outcome.offset);
    EXPECT_EQ(got.position, want.position);
}

// As read(2) reads a descriptor from start.
LinesReading in_order(const FakeFile& file, std::uint64_t start, const jflat::FlattenSettings& settings) {
    jflat_test::SequentialReader sequential = {&file, start};
    LinesReading r;
    r.outcome = jflat::flatten(sequential.source(), settings, {jflat_test::append_output, &r.output});
    r.position = sequential.position;
    return r;
}

LinesReading on_threads(const FakeFile& file, std::uint64_t start, std::uint64_t size,
                        const jflat::FlattenSettings& settings, const jflat::LinesSettings& parallel, bool& ran,
                        const jflat::Allocator& allocator = jflat::default_allocator()) {
    LinesReading r;
    jflat::ParallelOutcome done = jflat::flatten_lines_in_parallel(
        file.file(), start, size, settings, {jflat_test::append_output, &r.output}, parallel, allocator);
    ran = done.ran;
    r.outcome = done.outcome;
    r.position = done.offset;
    return r;
}

jflat::FlattenSettings lines_settings(bool show_index) {
    jflat::FlattenSettings settings;
    settings.lines = true;
    settings.show_index = show_index;
    return settings;
}

// Lines of every shape: blank ones, CR LF, texts longer than many pieces,
// every kind of value, and no LF at the end.
// Every shape of line; long_text sets the length of its long string and name.
std::string sample_lines(std::size_t long_text = 90) {
    std::string lines = "{\"id\":1,\"tags\":[\"a\",\"b\"]}\n\n  \t\r\n[1,2,[3]]\r\n\"" + std::string(long_text, 's') +
                        "\"\n-2.5e3\ntrue\nfalse\nnull\n{}\n[]\n\n{\"" + std::string(long_text / 2, 'k') +
                        "\":{\"x\":null}}\n";
    for (int i = 0; i < 12; ++i) lines += "{\"n\":" + std::to_string(i) + "}\n" + (i % 3 ? "" : "\n");
    return lines + "[\"last line, no LF\"]";
}

const std::size_t piece_sizes[] = {1, 2, 3, 5, 7, 16, 64, 1000};

TEST(ParallelLines, ReadsAsInOrderAtEveryPieceSize) {
    FakeFile file{"prefix ignored\n" + sample_lines()};
    const std::uint64_t start = 15;
    for (bool show_index : {true, false}) {
        jflat::FlattenSettings settings = lines_settings(show_index);
        LinesReading want = in_order(file, start, settings);
        ASSERT_EQ(want.outcome.result, jflat::FLATTEN_OK);
        for (std::size_t piece : piece_sizes)
            for (unsigned threads : {1u, 2u, 4u})
                for (std::size_t per_thread : {1u, 3u}) {
                    SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", " << threads << " threads, "
                                                    << per_thread << " a thread, show_index " << show_index);
                    jflat::LinesSettings parallel;
                    parallel.threads = threads;
                    parallel.piece_size = piece;
                    parallel.pieces_per_thread = per_thread;
                    bool ran = false;
                    LinesReading got = on_threads(file, start, file.bytes.size(), settings, parallel, ran);
                    EXPECT_TRUE(ran);
                    expect_same(got, want);
                }
    }
}

// A byte at each position made a fault (or not: a letter inside a string
// is none), or the read that covers it failing: the records before, the
// line, the offset and the final position are those of reading in order.
TEST(ParallelLines, AFaultAtEveryPositionEndsAsInOrder) {
    // Short texts, and one kind of fault at each position in turn (a byte
    // that is no JSON, a comma that makes two texts, a read that fails),
    // so that the many readings on threads stay quick under an emulator.
    const std::string lines = sample_lines(8);
    jflat::LinesSettings parallel;
    parallel.threads = 3;
    parallel.pieces_per_thread = 2;
    // Without indices shown, the pieces read before their indices settle.
    for (std::size_t piece : {3u, 7u}) {
        jflat::FlattenSettings settings = lines_settings(piece == 3);
        parallel.piece_size = piece;
        for (std::size_t at = 0; at < lines.size(); ++at) {
            SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", fault at " << at);
            FakeFile file{lines};
            switch ((at + piece) % 3) {
            case 0: file.bytes[at] = 'x'; break;
            case 1: file.bytes[at] = ','; break;
            default: file.failing_offset = at; break;
            }
            bool ran = false;
            expect_same(on_threads(file, 0, file.bytes.size(), settings, parallel, ran), in_order(file, 0, settings));
        }
    }
}

// A file that turns out shorter than its size said, by any amount, reads
// as it does in order.
TEST(ParallelLines, AFileShorterThanItSeemedReadsAsInOrder) {
    const std::string lines = sample_lines();
    jflat::FlattenSettings settings = lines_settings(true);
    jflat::LinesSettings parallel;
    parallel.threads = 4;
    parallel.piece_size = 5;
    for (std::size_t cut = 1; cut < lines.size(); cut += 3) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        FakeFile file{lines.substr(0, cut)};
        bool ran = false;
        expect_same(on_threads(file, 0, lines.size(), settings, parallel, ran), in_order(file, 0, settings));
    }
}

// Many more lines than a block holds, in pieces of a reader's block and
// more, so that the counts of lines and indices carry over many rounds.
TEST(ParallelLines, CountsCarryOverManyRounds) {
    std::string lines;
    for (int i = 0; i < 40000; ++i) lines += (i % 7 ? "{\"i\":" + std::to_string(i) + "}\n" : "\r\n");
    lines += "{\"bad\" 1}\n";
    FakeFile file{lines};
    jflat::FlattenSettings settings = lines_settings(true);
    LinesReading want = in_order(file, 0, settings);
    ASSERT_EQ(want.outcome.result, jflat::FLATTEN_INVALID);
    ASSERT_EQ(want.outcome.line, 40001u);
    for (std::size_t piece : {4096u, 70000u}) {
        jflat::LinesSettings parallel;
        parallel.threads = 4;
        parallel.piece_size = piece;
        bool ran = false;
        expect_same(on_threads(file, 0, file.bytes.size(), settings, parallel, ran), want);
    }
}

// An unreadable byte far into a file of many blocks: reading in order
// fails at the whole block that holds it, so no record of the lines before
// it in that block is written on threads either.
TEST(ParallelLines, AnUnreadableByteStopsAtItsBlockAsInOrder) {
    std::string lines;
    for (int i = 0; i < 30000; ++i) lines += "[" + std::to_string(i) + ",\"" + std::string(i % 13, 'z') + "\"]\n";
    jflat::FlattenSettings settings = lines_settings(true);
    for (std::uint64_t bad : {65535u, 65536u, 100000u, 131079u, 400000u}) {
        FakeFile file{lines};
        file.failing_offset = bad;
        LinesReading want = in_order(file, 0, settings);
        ASSERT_NE(want.outcome.result, jflat::FLATTEN_OK);
        for (std::size_t piece : {1000u, 65536u, 200000u}) {
            SCOPED_TRACE(testing::Message() << "unreadable byte " << bad << ", pieces of " << piece);
            jflat::LinesSettings parallel;
            parallel.threads = 3;
            parallel.piece_size = piece;
            bool ran = false;
            expect_same(on_threads(file, 0, file.bytes.size(), settings, parallel, ran), want);
        }
    }
}

// Memory refused to every thread the reading starts, or to the calling
// one after its first few blocks: whatever the threads could not read is
// read in order, with the same records and outcome as reading in order.
TEST(ParallelLines, MemoryRefusedOnTheThreadsReadsAsInOrder) {
    struct Refusing {
        std::thread::id caller = std::this_thread::get_id();
        bool started_only = true;
        std::atomic<int> left{0}; // on the caller, with started_only false
        static void* reallocate(void* context, void* block, std::size_t size) noexcept {
            Refusing& r = *static_cast<Refusing*>(context);
            bool refuse = std::this_thread::get_id() != r.caller ? r.started_only : !r.started_only && r.left-- <= 0;
            if (refuse) return nullptr;
            return jflat::default_allocator().reallocate(jflat::default_allocator().context, block, size);
        }
        static void release(void*, void* block) noexcept {
            jflat::default_allocator().release(jflat::default_allocator().context, block);
        }
    };
    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += "{\"i\":" + std::to_string(i) + ",\"s\":\"" + std::string(i % 50, 'q') + "\"}\n";
    FakeFile file{lines};
    jflat::FlattenSettings settings = lines_settings(true);
    LinesReading want = in_order(file, 0, settings);
    ASSERT_EQ(want.outcome.result, jflat::FLATTEN_OK);
    jflat::LinesSettings parallel;
    parallel.threads = 4;
    parallel.piece_size = 3000;
    Refusing refusing;
    jflat::Allocator allocator = {Refusing::reallocate, Refusing::release, &refusing};
    bool ran = false;
    expect_same(on_threads(file, 0, file.bytes.size(), settings, parallel, ran, allocator), want);
    // The caller refused after some blocks, the started threads never: the
    // reading stops where the caller's piece could not be read, and what
    // follows is read in order, which is then refused too, as it would be
    // reading in order with as little memory left.
    for (int blocks : {3, 4, 5, 6, 8, 12}) {
        SCOPED_TRACE(testing::Message() << blocks << " blocks for the caller");
        Refusing caller_short;
        caller_short.started_only = false;
        caller_short.left = blocks;
        jflat::Allocator short_allocator = {Refusing::reallocate, Refusing::release, &caller_short};
        LinesReading got = on_threads(file, 0, file.bytes.size(), settings, parallel, ran, short_allocator);
        // Whatever was written is a prefix of the records, and the outcome
        // is theirs or exhausted memory.
        EXPECT_EQ(want.output.compare(0, got.output.size(), got.output), 0);
        if (got.outcome.result == jflat::FLATTEN_OK) EXPECT_EQ(got.output, want.output);
        else EXPECT_EQ(got.outcome.result, jflat::FLATTEN_NO_MEMORY);
    }
}

} // namespace
