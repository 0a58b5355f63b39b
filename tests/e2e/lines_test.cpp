// jflat -l end to end: the records of the README's recipe, which wraps the
// lines into one array with awk, less the array's own record; the message
// of a bad line; the same from a pipe and from a regular file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace {

// A file of bytes, removed at the end of the test.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& bytes) {
        char name[] = "/tmp/jflat-lines-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path = name;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// The README's recipe, as the README gives it: its awk program over the
// lines, whose output jflat reads as one document.
std::string wrapped_by_awk(const std::string& lines) {
    TempFile in(lines), out("");
    std::string command = "awk '{ sub(/\\r$/, \"\") } NF { printf \"%s%s\\n\", (n++ ? \",\" : \"[\"), $0 } "
                          "END { print (n ? \"]\" : \"[]\") }' " +
                          in.path + " > " + out.path;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out.contents();
}

std::string without_first_record(const std::string& records) {
    std::size_t lf = records.find('\n');
    return lf == std::string::npos ? records : records.substr(lf + 1);
}

std::string nested(int depth, const std::string& inside) {
    return std::string(static_cast<std::size_t>(depth), '[') + inside + std::string(static_cast<std::size_t>(depth), ']');
}

struct Recipe {
    const char* name;
    std::string lines;
};

void PrintTo(const Recipe& r, std::ostream* os) { *os << r.name; }

class AsTheRecipe : public testing::TestWithParam<Recipe> {};

// For every input the recipe handles, jflat -l writes what the recipe piped
// into jflat writes, less the array's first record: with -n and without,
// from a pipe and from a regular file.
TEST_P(AsTheRecipe, WritesTheRecipesRecords) {
    const Recipe& r = GetParam();
    std::string array = wrapped_by_awk(r.lines);
    TempFile file(r.lines);
    for (bool indices : {true, false}) {
        std::vector<std::string> one = indices ? std::vector<std::string>{"-n"} : std::vector<std::string>{};
        std::vector<std::string> lines = one;
        lines.push_back("-l");
        jflat_test::ProcessResult recipe = jflat_test::run_jflat(one, array);
        ASSERT_EQ(recipe.status, 0) << array;
        jflat_test::ProcessResult piped = jflat_test::run_jflat(lines, r.lines);
        EXPECT_EQ(piped.out, without_first_record(recipe.out));
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(piped.status, 0);
        jflat_test::ProcessSetup setup;
        setup.stdin_path = file.path;
        jflat_test::ProcessResult from_file = jflat_test::run_jflat(lines, setup);
        EXPECT_EQ(from_file.out, piped.out);
        EXPECT_EQ(from_file.status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AsTheRecipe,
    testing::Values(Recipe{"EveryKindOfValue", "{\"a\":1,\"b\":[true,false,null]}\n\"s\"\n-2.5\n[]\n{}\n[[1],{\"c\":\"d\"}]\n"},
                    Recipe{"BlankLinesAndCrLf", "\r\n{\"id\":1}\r\n\n \t\n{\"id\":2}\r\n\n"},
                    Recipe{"LastLineWithoutLf", "1\n2"},
                    Recipe{"Nothing", ""},
                    Recipe{"OnlyBlankLines", "\n \n\t\r\n"},
                    Recipe{"DeepAsTheArrayAllows", nested(62, "\"x\"") + "\n" + nested(62, "") + "\n"},
                    Recipe{"LongLine", "\"" + std::string(300000, 'y') + "\"\n{\"" + std::string(70000, 'k') + "\":[1]}\n"},
                    Recipe{"Escapes", "\"\\t\\u0001\\\\\"\n{\"a\\nb\":\"\\u00e9\"}\n"}),
    [](const testing::TestParamInfo<Recipe>& info) { return std::string(info.param.name); });

struct BadLine {
    const char* name;
    std::string lines;
    std::string out; // with -n
    int line;
};

void PrintTo(const BadLine& b, std::ostream* os) { *os << b.name; }

class OnABadLine : public testing::TestWithParam<BadLine> {};

// A line that is not exactly one text ends the run: the records before its
// fault, then the message with its line, and status 1, from a pipe and
// from a file.
TEST_P(OnABadLine, EndsWithItsLineNumber) {
    const BadLine& b = GetParam();
    TempFile file(b.lines);
    jflat_test::ProcessSetup setup;
    setup.stdin_path = file.path;
    for (const jflat_test::ProcessResult& got :
         {jflat_test::run_jflat({"-l", "-n"}, b.lines), jflat_test::run_jflat({"-ln"}, setup)}) {
        EXPECT_EQ(got.out, b.out);
        EXPECT_EQ(got.err, "error: invalid JSON on line " + std::to_string(b.line) + "\n");
        EXPECT_EQ(got.status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OnABadLine,
    testing::Values(BadLine{"AtTheStart", "nul\n1\n", "", 1},
                    BadLine{"TwoTexts", "1\n\n2 3\n", "[0]\tn\t1\n[1]\tn\t2\n", 3},
                    BadLine{"TwoTextsByAComma", "1,2\n", "[0]\tn\t1\n", 1},
                    BadLine{"TextAcrossLines", "{\"a\":\n1}\n", "[0]\to\t\n", 1},
                    BadLine{"CutShortAtTheEnd", "1\n\n[", "[0]\tn\t1\n[1]\ta\t\n", 3},
                    BadLine{"TooDeep", nested(63, "") + "\n" + nested(64, "") + "\n",
                            [] {
                                std::string out;
                                for (int line = 0; line < 2; ++line) {
                                    std::string path = "[" + std::to_string(line) + "]";
                                    for (int depth = 0; depth < 63; ++depth, path += "[0]") out += path + "\ta\t\n";
                                }
                                return out;
                            }(),
                            2},
                    BadLine{"NumberTooLong", std::string(128, '1') + "\n", "[0]\tn\t" + std::string(127, '1') + "\n", 1}),
    [](const testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });

// The letter joins the others; the usage line stays as it was, and every
// other letter still ends in it.
TEST(LinesOption, GroupsWithTheOthersAndLeavesTheUsageLine) {
    jflat_test::ProcessResult grouped = jflat_test::run_jflat({"-nlu"}, "[1]\n");
    EXPECT_EQ(grouped.out, "[0]\ta\t\n[0][0]\tn\t1\n");
    EXPECT_EQ(grouped.status, 0);
    jflat_test::ProcessResult other = jflat_test::run_jflat({"-lx"}, "1\n");
    EXPECT_EQ(other.err, "usage: " + jflat_test::jflat_path() + " [-n] [-r] [-u] [-F fs] [-R rs]\n");
    EXPECT_EQ(other.status, 3);
    jflat_test::ProcessResult separators = jflat_test::run_jflat({"-l", "-F", ",", "-R", ";"}, "{\"a\":1}\n");
    EXPECT_EQ(separators.out, "[],o,;[].a,n,1;");
}

// Other outcomes keep their messages.
TEST(LinesOption, AReadErrorIsReportedAsWithoutIt) {
    jflat_test::ProcessSetup setup;
    setup.stdin_path = "/";
    jflat_test::ProcessResult got = jflat_test::run_jflat({"-l"}, setup);
    EXPECT_EQ(got.err, "read error: <stdin>\n");
    EXPECT_EQ(got.status, 2);
}

} // namespace
