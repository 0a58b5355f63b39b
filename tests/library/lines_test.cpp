// flatten with lines: each line's records are those of the same lines
// wrapped as the elements of one array, less the array's own record; a line
// that is not exactly one text ends the run with its line and offset; and
// none of it depends on how the input arrives.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_sizes.h"
#include "jflat/flatten.h"

namespace {

struct Source {
    std::string bytes;
    std::size_t chunk = 0; // 0: as many as fit
    bool fails = false;
    std::size_t position = 0;
    std::size_t reads = 0;
    // Called before every read, with the reads made so far.
    void (*before_read)(void* context, std::size_t reads) = nullptr;
    void* context = nullptr;

    static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) {
        auto& self = *static_cast<Source*>(context);
        if (self.before_read) self.before_read(self.context, self.reads);
        ++self.reads;
        std::size_t take = std::min(capacity, self.bytes.size() - self.position);
        if (self.chunk) take = std::min(take, self.chunk);
        if (take == 0) return self.fails ? -1 : 0;
        std::memcpy(buffer, self.bytes.data() + self.position, take);
        self.position += take;
        return static_cast<std::ptrdiff_t>(take);
    }
    jflat::InputSource source() { return {read, this}; }
};

bool append(void* context, const char* bytes, std::size_t length) {
    static_cast<std::string*>(context)->append(bytes, length);
    return true;
}

struct LinesRun {
    std::string records;
    jflat::FlattenOutcome outcome;
};

LinesRun flatten_lines(const std::string& input, bool show_index, std::size_t chunk = 0) {
    Source source{input, chunk};
    jflat::FlattenSettings settings;
    settings.lines = true;
    settings.show_index = show_index;
    LinesRun run;
    run.outcome = jflat::flatten(source.source(), settings, {append, &run.records});
    return run;
}

// What wrapping the lines into one array gives (the CR of a CR LF taken
// off, the lines of white space alone left out), read as one document, less
// the array's own first record.
std::string as_one_array(const std::string& input, bool show_index) {
    std::string array = "[";
    std::size_t start = 0, elements = 0;
    while (start < input.size()) {
        std::size_t lf = input.find('\n', start);
        std::string line = input.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        start = lf == std::string::npos ? input.size() : lf + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        array += (elements++ ? "," : "") + line;
    }
    array += "]";
    Source source{array};
    jflat::FlattenSettings settings;
    settings.show_index = show_index;
    std::string records;
    jflat::FlattenOutcome outcome = jflat::flatten(source.source(), settings, {append, &records});
    EXPECT_EQ(outcome.result, jflat::FLATTEN_OK) << "the array form must be a document: " << array;
    std::size_t first = records.find('\n');
    return first == std::string::npos ? records : records.substr(first + 1);
}

std::string nested(int depth, const std::string& inside) {
    return std::string(static_cast<std::size_t>(depth), '[') + inside + std::string(static_cast<std::size_t>(depth), ']');
}

struct Shape {
    const char* name;
    std::string input;
    // 0 for input that reads whole; else the line that ends the run, from
    // 1, the offset where its fault is found, and the records it writes
    // before its fault (with indices shown).
    std::uint64_t bad_line = 0;
    std::uint64_t bad_offset = 0;
    std::string partial = "";
    // Where the lines cannot be one array (a line as deep as a document),
    // the records, with indices shown.
    std::string records = "";
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

const std::string long_string(200000, 'x');

std::string many_numbers_line(int count) {
    std::string line = "[";
    for (int i = 0; i < count; ++i) line += (i ? "," : "") + std::to_string(i);
    return line + "]";
}

// The records of a line of 64 arrays, before its fault: those of the 63
// open arrays below the first, at [1].
std::string deep_partial() {
    std::string records, path = "[1]";
    for (int depth = 1; depth < 63; ++depth) {
        path += "[0]";
        records += path + "\ta\t\n";
    }
    return records;
}

// The records of two lines of 63 arrays, the first with a 1 inside.
std::string deep_records() {
    std::string records;
    for (int line = 0; line < 2; ++line) {
        std::string path = "[" + std::to_string(line) + "]";
        for (int depth = 0; depth < 63; ++depth) {
            records += path + "\ta\t\n";
            path += "[0]";
        }
        if (line == 0) records += path + "\tn\t1\n";
    }
    return records;
}

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"EveryKindOfValue", "{\"a\":1}\n[1,\"b\"]\n\"s\"\n-1.5e3\ntrue\nfalse\nnull\n{}\n[]\n"},
        {"BlankLines", "\n  \n1\n\t\n \t\r\n\n2\n\n"},
        {"CrLf", "{\"a\":\"b\"}\r\n[1]\r\n3\r\n"},
        {"LastLineWithoutLf", "1\n{\"a\":[true]}"},
        {"WhiteSpaceAroundTexts", "  {\"a\" : 1 }  \n\t[ 2 , 3 ]\t\r\n"},
        {"NothingAtAll", ""},
        {"Deep", nested(63, "1") + "\n" + nested(63, "") + "\n", 0, 0, "", deep_records()},
        {"LongLines", "\"" + long_string + "\"\n" + many_numbers_line(30000) + "\n{\"" + long_string + "\":1}\n"},
        {"EscapesAndUnicode", "\"a\\tb\\n\\u00e9\\ud83d\\ude00\"\n{\"k\\\"\":\"\\\\\"}\n"},
        {"LongestNumber", std::string(127, '7') + "\n"},
        {"TwoTexts", "1\n2 3\n4\n", 2, 2, "[1]\tn\t2\n"},
        {"TwoTextsByAComma", "1,2\n", 1, 0, "[0]\tn\t1\n"},
        {"TwoContainers", "[]\n{} []\n", 2, 3, "[1]\to\t\n"},
        {"ACloseTooMany", "[1]]\n", 1, 0, "[0]\ta\t\n[0][0]\tn\t1\n"},
        {"TextAcrossLines", "[1,\n2]\n", 1, 0, "[0]\ta\t\n[0][0]\tn\t1\n"},
        {"StringAcrossLines", "\"a\nb\"\n", 1, 0},
        {"ControlByteInAString", "1\n\"a\tb\"\n", 2, 2},
        {"InvalidAtTheStart", "x\n1\n", 1, 0},
        {"InvalidInTheMiddle", "1\n\n{\"a\":tru}\n2\n", 3, 3, "[1]\to\t\n"},
        {"CutShortAtTheEnd", "1\n{\"a\":", 2, 2, "[1]\to\t\n"},
        {"CutShortBeforeTheLastLf", "1\n[\n", 2, 2, "[1]\ta\t\n"},
        {"TooDeep", "0\n" + nested(64, "1") + "\n", 2, 2, "[1]\ta\t\n" + deep_partial()},
        {"NumberTooLong", "0\n" + std::string(128, '7') + "\n", 2, 2, "[1]\tn\t" + std::string(127, '7') + "\n"},
        {"CrAloneEndsNoLine", "1\r2\n", 1, 0, "[0]\tn\t1\n"},
    };
    return all;
}

class LineShapes : public testing::TestWithParam<Shape> {};

// Each shape, at every read size: the records of the lines as one array
// (up to the bad line, then what the bad line writes before its fault),
// and the outcome, the same whatever the reads.
TEST_P(LineShapes, AreTheRecordsOfTheLinesAsOneArray) {
    const Shape& s = GetParam();
    std::string good = s.input;
    if (s.bad_line) {
        std::size_t at = 0;
        for (std::uint64_t line = 1; line < s.bad_line; ++line) at = good.find('\n', at) + 1;
        good = good.substr(0, at);
    }
    for (bool show_index : {true, false}) {
        if (!s.records.empty() && !show_index) continue;
        std::string expected = s.records.empty() ? as_one_array(good, show_index) : s.records;
        if (show_index) expected += s.partial;
        for (std::size_t chunk : jflat_test::chunk_sizes) {
            SCOPED_TRACE(testing::Message() << "show_index " << show_index << ", reads of " << chunk);
            LinesRun run = flatten_lines(s.input, show_index, chunk);
            EXPECT_EQ(run.outcome.result, s.bad_line ? jflat::FLATTEN_INVALID : jflat::FLATTEN_OK);
            EXPECT_EQ(run.outcome.line, s.bad_line);
            EXPECT_EQ(run.outcome.offset, s.bad_offset);
            if (show_index || s.partial.empty()) EXPECT_EQ(run.records, expected);
            else EXPECT_EQ(run.records.substr(0, expected.size()), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LineShapes, testing::ValuesIn(shapes()),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// The element index counts the lines that are not blank; the line of a
// fault counts every line.
TEST(Lines, IndicesSkipBlankLinesAndFaultLinesCountThem) {
    LinesRun run = flatten_lines("\n\"a\"\n\n\n\"b\"\n \n?\n", true);
    EXPECT_EQ(run.records, "[0]\ts\ta\n[1]\ts\tb\n");
    EXPECT_EQ(run.outcome.result, jflat::FLATTEN_INVALID);
    EXPECT_EQ(run.outcome.line, 7u);
    EXPECT_EQ(run.outcome.offset, 13u);
}

// A source that fails after whole lines is a read error, as after a whole
// document; one that fails inside a line cuts that line short.
TEST(Lines, AFailingSourceEndsTheInput) {
    for (const char* input : {"1\n2\n", "1\n2", "1\n\n"}) {
        Source source{input, 0, true};
        jflat::FlattenSettings settings;
        settings.lines = true;
        std::string records;
        jflat::FlattenOutcome outcome = jflat::flatten(source.source(), settings, {append, &records});
        EXPECT_EQ(outcome.result, jflat::FLATTEN_READ_ERROR) << input;
        EXPECT_EQ(outcome.line, 0u);
    }
    Source source{"1\n[2", 0, true};
    jflat::FlattenSettings settings;
    settings.lines = true;
    std::string records;
    jflat::FlattenOutcome outcome = jflat::flatten(source.source(), settings, {append, &records});
    EXPECT_EQ(outcome.result, jflat::FLATTEN_INVALID);
    EXPECT_EQ(outcome.line, 2u);
    EXPECT_EQ(records, "[]\tn\t1\n[]\ta\t\n[][]\tn\t2\n");
}

// The records of every line read so far reach the sink before the source
// is read again: a line's records leave as soon as the line is in.
TEST(Lines, RecordsLeaveBeforeTheNextRead) {
    struct Seen {
        std::string records;
        std::vector<std::string> before_each_read;
    } seen;
    Source source{"{\"a\":1}\n[2]\n\"c\"\n", 8};
    source.context = &seen;
    source.before_read = [](void* context, std::size_t) {
        auto& s = *static_cast<Seen*>(context);
        s.before_each_read.push_back(s.records);
    };
    jflat::FlattenSettings settings;
    settings.lines = true;
    settings.show_index = true;
    jflat::FlattenOutcome outcome = jflat::flatten(source.source(), settings, {append, &seen.records});
    EXPECT_EQ(outcome.result, jflat::FLATTEN_OK);
    ASSERT_GE(seen.before_each_read.size(), 3u);
    EXPECT_EQ(seen.before_each_read[0], "");
    EXPECT_EQ(seen.before_each_read[1], "[0]\to\t\n[0].a\tn\t1\n");
    EXPECT_EQ(seen.before_each_read[2], "[0]\to\t\n[0].a\tn\t1\n[1]\ta\t\n[1][0]\tn\t2\n[2]\ts\tc\n");
}

// A sink that fails on the records handed out before a read stops the
// reading: a write error, and no read after it.
TEST(Lines, ASinkThatFailsBetweenReadsStopsTheReading) {
    Source source{"1\n2\n3\n", 2};
    jflat::FlattenSettings settings;
    settings.lines = true;
    int calls = 0;
    jflat::FlattenOutcome outcome = jflat::flatten(source.source(), settings,
                                                   {[](void* context, const char*, std::size_t) {
                                                        ++*static_cast<int*>(context);
                                                        return false;
                                                    },
                                                    &calls});
    EXPECT_EQ(outcome.result, jflat::FLATTEN_WRITE_ERROR);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(source.reads, 1u);
}

// The views of flatten_records carry the element step in their paths.
TEST(Lines, RecordViewsCarryTheElementStep) {
    Source source{"{\"a\":[1]}\n\n7\n"};
    jflat::FlattenSettings settings;
    settings.lines = true;
    settings.show_index = true;
    std::vector<std::string> paths;
    jflat::FlattenOutcome outcome = jflat::flatten_records(
        source.source(), settings,
        [](void* context, const jflat::RecordView& view) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(view.path, view.path_length);
            return true;
        },
        &paths);
    EXPECT_EQ(outcome.result, jflat::FLATTEN_OK);
    EXPECT_EQ(paths, (std::vector<std::string>{"[0]", "[0].a", "[0].a[0]", "[1]"}));
}

} // namespace
