// JSON Lines back from records on several threads, against reading them in
// order: the same output, outcome, line and reason, at chunk sizes small
// enough that nearly every element is a piece of its own, with a fault put
// at every position of the records.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "in_memory.h"
#include "parallel/parallel_unlines.h"

namespace {

using jflat_test::unflatten_string;

struct MemoryFile {
    std::string bytes;
    static std::ptrdiff_t read_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
        const std::string& b = static_cast<MemoryFile*>(context)->bytes;
        if (offset >= b.size()) return 0;
        std::size_t n = std::min<std::size_t>(capacity, b.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, b.data() + offset, n);
        return static_cast<std::ptrdiff_t>(n);
    }
};

bool append(void* context, const char* bytes, std::size_t length) {
    static_cast<std::string*>(context)->append(bytes, length);
    return true;
}

struct ParallelRun {
    std::string json;
    jflat::UnflattenOutcome outcome;
};

ParallelRun in_parallel(const std::string& records, unsigned threads, std::size_t chunk,
                const jflat::UnflattenSettings& settings) {
    MemoryFile memory{records};
    jflat::PositionedFile file{MemoryFile::read_at, &memory};
    jflat::LinesParallelSettings parallel;
    parallel.threads = threads;
    parallel.chunk_size = chunk;
    ParallelRun run;
    jflat::LinesParallelOutcome got = jflat::unflatten_lines_in_parallel(file, 0, records.size(), settings,
                                                                         {append, &run.json}, parallel);
    EXPECT_TRUE(got.ran);
    run.outcome = got.outcome;
    return run;
}

void expect_as_in_order(const std::string& records, const jflat::UnflattenSettings& settings,
                        std::initializer_list<std::size_t> chunks) {
    jflat_test::Unflattened in_order = unflatten_string(records, settings);
    for (unsigned threads : {1u, 2u, 3u}) {
        for (std::size_t chunk : chunks) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", chunk " + std::to_string(chunk));
            ParallelRun got = in_parallel(records, threads, chunk, settings);
            ASSERT_EQ(got.json, in_order.json);
            ASSERT_EQ(got.outcome.result, in_order.outcome.result);
            if (in_order.outcome.result == jflat::UNFLATTEN_MALFORMED) {
                ASSERT_EQ(got.outcome.line, in_order.outcome.line);
                ASSERT_STREQ(got.outcome.reason, in_order.outcome.reason);
            }
        }
    }
}

// Elements of several shapes: with indices, without, both, filtered so
// that no record of an element's own parts two of them, and a record of
// an empty line between.
const std::vector<std::string> streams = {
    "[0]\to\t\n[0].a\tn\t1\n[0].b\ta\t\n[0].b[0]\ts\tx\n[1]\tn\t2\n\n[2]\ta\t\n[2][0]\to\t\n[2][0].c\tb\ttrue\n"
    "[3]\ts\tend\n",
    "[]\to\t\n[].id\tn\t1\n[]\to\t\n[].id\tn\t2\n[].tags\ta\t\n[].tags[]\ts\ta\n[]\t?\tnull\n[]\tn\t3\n",
    "[5]\tn\t1\n[]\tn\t2\n[7]\to\t\n[7].x\tn\t3\n[]\ta\t\n[9]\tn\t4\n",
    "[].a\tn\t1\n[].a\tn\t2\n[]\to\t\n[].a\tn\t3\n[0].b\tn\t4\n[1]\tn\t5\n",
    "[18446744073709551616]\tn\t1\n[18446744073709551617]\tn\t2\n[18446744073709551617]\to\t\n"
    "[100000000000000000000]\tn\t3\n",
};

TEST(LinesInParallel, AsInOrder) {
    jflat::UnflattenSettings settings;
    settings.lines = true;
    for (const std::string& records : streams) {
        SCOPED_TRACE(records);
        expect_as_in_order(records, settings, {1, 2, 5, 16, 1000});
        // The last record without its separator.
        expect_as_in_order(records.substr(0, records.size() - 1), settings, {1, 7});
    }
}

// Each byte in turn replaced by one that breaks the record it is in, or
// moves a record's bounds: every fault, at every place relative to the
// cuts, comes out as in order.
TEST(LinesInParallel, AFaultAtEveryPosition) {
    jflat::UnflattenSettings settings;
    settings.lines = true;
    for (const std::string& records : streams) {
        for (std::size_t at = 0; at < records.size(); ++at) {
            for (char c : {'x', '\n', '[', '0', '\t'}) {
                std::string broken = records;
                if (broken[at] == c) continue;
                broken[at] = c;
                SCOPED_TRACE("byte " + std::to_string(at) + " as '" + std::string(1, c) + "' in " + records);
                expect_as_in_order(broken, settings, {1, 3, 11});
            }
        }
    }
}

// Indices going back across a cut, and records outside every element
// just after one, where the piece before has ended its last element.
TEST(LinesInParallel, FaultsAtACut) {
    jflat::UnflattenSettings settings;
    settings.lines = true;
    const char* const cases[] = {
        "[0]\to\t\n[0].a\ta\t\n[0].a[]\tn\t1\n[3]\to\t\n[3].b\tn\t2\n[2]\tn\t3\n",
        "[0]\to\t\n[0].a\ta\t\n[0].a[]\tn\t1\n[1]\to\t\n[1].b\tn\t2\n[1]\ts\tx\\q\n",
        "[4]\to\t\n[4].a\tn\t1\n[]\tn\t2\n[]\tn\t3\n[3]\tn\t4\n",
        "[4]\ta\t\n[4][0]\tn\t1\n\tn\t2\n",
        "[18446744073709551617]\ta\t\n[18446744073709551616]\tn\t2\n",
    };
    for (const char* records : cases) {
        SCOPED_TRACE(records);
        expect_as_in_order(records, settings, {1, 4, 9, 20});
    }
}

// The stripping writer's separators, as -F and -R give them.
TEST(LinesInParallel, OtherSeparators) {
    jflat::UnflattenSettings settings;
    settings.lines = true;
    settings.escaped = false;
    settings.field_separator = ',';
    settings.record_separator = ';';
    expect_as_in_order("[0],o,;[0].a,n,1;[1],s,x\ty;[2],a,;[2][],n,2;[1],n,3;", settings, {1, 5, 6, 13});
}

// Many pieces of elements long and short, on more threads than pieces in
// a round and fewer.
TEST(LinesInParallel, ManyPieces) {
    std::string records;
    for (int i = 0; i < 3000; ++i) {
        std::string step = i % 3 ? "[" + std::to_string(i) + "]" : "[]";
        records += step + "\to\t\n" + step + ".n\tn\t" + std::to_string(i) + "\n";
        if (i % 7 == 0) records += step + ".s\ts\t" + std::string(static_cast<std::size_t>(i), 'x') + "\n";
    }
    jflat::UnflattenSettings settings;
    settings.lines = true;
    jflat_test::Unflattened in_order = unflatten_string(records, settings);
    ASSERT_EQ(in_order.outcome.result, jflat::UNFLATTEN_OK);
    for (unsigned threads : {2u, 8u}) {
        for (std::size_t chunk : {std::size_t(100), std::size_t(4096), std::size_t(1) << 20}) {
            ParallelRun got = in_parallel(records, threads, chunk, settings);
            EXPECT_EQ(got.outcome.result, jflat::UNFLATTEN_OK);
            EXPECT_EQ(got.json, in_order.json);
        }
    }
}

} // namespace
