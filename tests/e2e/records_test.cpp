// Records end to end: paths, type letters and values as the built program
// writes them, and decoded escapes meeting the text writers.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

using namespace std::string_literals;

namespace {

// Rows hold no message or status because each of these runs must succeed, with status 0 and
// nothing on standard error; a run that fails needs a test of its own, as
// InvalidEscapeAfterRecords has.
struct Records {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
};

void PrintTo(const Records& r, std::ostream* os) { *os << r.name; }

class RecordOutput : public testing::TestWithParam<Records> {};

TEST_P(RecordOutput, Writes) {
    const Records& r = GetParam();
    jflat_test::ProcessResult got = jflat_test::run_jflat(r.args, r.input);
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

std::string records_name(const testing::TestParamInfo<Records>& info) { return info.param.name; }

// A raw literal, so jflat gets a backslash and a t and decodes the TAB itself. By default it is
// written as \t again; CommaSeparated expects the raw byte.
const std::string sample = R"({"a":1,"b":[true,null],"c":"x\ty"})";

// Dots and brackets in a name go into the path as they are, so two members can share one: the
// member a.b and the member b inside a both give .a.b. An empty name adds just its dot. When an
// outer index moves, those inside it begin again at 0: in IndicesAboveArraysInTurn [0][1][0] is
// followed by [1], [1][0] and [1][0][0].
INSTANTIATE_TEST_SUITE_P(
    Paths, RecordOutput,
    testing::Values(
        Records{"Default", {}, sample,
                "\to\t\n.a\tn\t1\n.b\ta\t\n.b[]\tb\ttrue\n.b[]\t?\tnull\n.c\ts\tx\\ty\n"},
        Records{"Indices", {"-n"}, sample,
                "\to\t\n.a\tn\t1\n.b\ta\t\n.b[0]\tb\ttrue\n.b[1]\t?\tnull\n.c\ts\tx\\ty\n"},
        Records{"CommaSeparated", {"-F", ","}, sample,
                ",o,\n.a,n,1\n.b,a,\n.b[],b,true\n.b[],?,null\n.c,s,x\ty\n"},
        Records{"NestedArraysIndexed", {"-n"}, "[[1],[2]]",
                "\ta\t\n[0]\ta\t\n[0][0]\tn\t1\n[1]\ta\t\n[1][0]\tn\t2\n"},
        Records{"NestedArrays", {}, "[[1],[2]]",
                "\ta\t\n[]\ta\t\n[][]\tn\t1\n[]\ta\t\n[][]\tn\t2\n"},
        Records{"TopLevelString", {}, "\"x\"", "\ts\tx\n"},
        Records{"TopLevelNumber", {}, "-1.5e3", "\tn\t-1.5e3\n"},
        Records{"TopLevelLiterals", {}, " true ", "\tb\ttrue\n"},
        Records{"TopLevelNull", {}, "null", "\t?\tnull\n"},
        Records{"EmptyMemberName", {}, R"({"":1})", "\to\t\n.\tn\t1\n"},
        Records{"RepeatedMemberName", {}, R"({"a":1,"a":2})", "\to\t\n.a\tn\t1\n.a\tn\t2\n"},
        Records{"DotInMemberName", {}, R"({"a.b":1,"a":{"b":2}})",
                "\to\t\n.a.b\tn\t1\n.a\to\t\n.a.b\tn\t2\n"},
        Records{"BracketsInMemberName", {"-n"}, R"({"x[0]":[true]})",
                "\to\t\n.x[0]\ta\t\n.x[0][0]\tb\ttrue\n"},
        Records{"ArrayInObjectInArray", {"-n"}, R"([{"k":[null,{"m":"v"}]}])",
                "\ta\t\n[0]\to\t\n[0].k\ta\t\n[0].k[0]\t?\tnull\n[0].k[1]\to\t\n"
                "[0].k[1].m\ts\tv\n"},
        // Containers that open one after another at the same depth, with and
        // without names, and of either kind.
        Records{"ContainersInTurn", {}, R"({"b":[1],"":[2],"c":[[3],{"":[4]},[5]]})",
                "\to\t\n.b\ta\t\n.b[]\tn\t1\n.\ta\t\n.[]\tn\t2\n.c\ta\t\n.c[]\ta\t\n.c[][]\tn\t3\n"
                ".c[]\to\t\n.c[].\ta\t\n.c[].[]\tn\t4\n.c[]\ta\t\n.c[][]\tn\t5\n"},
        Records{"ContainersInTurnIndexed", {"-n"}, R"([[1,2],[3],{"":[4]}])",
                "\ta\t\n[0]\ta\t\n[0][0]\tn\t1\n[0][1]\tn\t2\n[1]\ta\t\n[1][0]\tn\t3\n[2]\to\t\n"
                "[2].\ta\t\n[2].[0]\tn\t4\n"},
        // Arrays in arrays keep their path_id from one to the next, while
        // the indices above them move.
        Records{"IndicesAboveArraysInTurn", {"-n"}, "[[[1,2],[3]],[[4]],[5,[6]]]",
                "\ta\t\n[0]\ta\t\n[0][0]\ta\t\n[0][0][0]\tn\t1\n[0][0][1]\tn\t2\n[0][1]\ta\t\n"
                "[0][1][0]\tn\t3\n[1]\ta\t\n[1][0]\ta\t\n[1][0][0]\tn\t4\n[2]\ta\t\n[2][0]\tn\t5\n"
                "[2][1]\ta\t\n[2][1][0]\tn\t6\n"}),
    records_name);

INSTANTIATE_TEST_SUITE_P(
    Writers, RecordOutput,
    testing::Values(
        Records{"CommaDroppedFromNameAndValue", {"-F", ","}, R"({"a,b":"c,d"})",
                ",o,\n.ab,s,cd\n"},
        Records{"TabSeparatorDropsTabs", {"-F", "\\t"}, R"(["a\tb"])", "\ta\t\n[]\ts\tab\n"},
        Records{"ControlBytesDropped", {}, "[\"a\\rb\x7f" "c\"]", "\ta\t\n[]\ts\tabc\n"},
        Records{"ControlBytesRaw", {"-r"}, "[\"a\\rb\x7f" "c\"]",
                "\ta\t\n[]\ts\ta\rb\x7f" "c\n"},
        Records{"HighBytesPass", {}, "[\"\xe9\x80\xff\"]", "\ta\t\n[]\ts\t\xe9\x80\xff\n"},
        Records{"HighBytesPassStripped", {"-F", ","}, "[\"\xe9\x80\xff\"]",
                ",a,\n[],s,\xe9\x80\xff\n"},
        Records{"RawHighSeparator", {"-F", "\xe9"}, "[\"a\xe9" "b\"]",
                "\xe9" "a\xe9\n[]\xe9s\xe9" "ab\n"},
        Records{"BackslashHexHighSeparator", {"-F", "\\xe9"}, "[\"a\xe9" "b\"]",
                "\xe9" "a\xe9\n[]\xe9s\xe9" "ab\n"},
        Records{"DecimalHighSeparator", {"-F", "233"}, "[\"a\xe9" "b\"]",
                "\xe9" "a\xe9\n[]\xe9s\xe9" "ab\n"},
        Records{"OctalHighSeparator", {"-F", "\\351"}, "[\"a\xe9" "b\"]",
                "\xe9" "a\xe9\n[]\xe9s\xe9" "ab\n"},
        Records{"RecordSeparatorOnly", {"-R", "x"}, R"({"k\tx\ny":"v\tx\nw"})",
                "\to\tx.k\ny\ts\tv\nwx"},
        Records{"DotSeparator", {"-F", "."}, R"({"a":{"b.c":1}})", ".o.\n.a.o.\n.a.bc.n.1\n"},
        // Separators that numbers and literals hold are dropped from them too.
        Records{"DigitSeparator", {"-F", "5"}, R"([15,1.5e5,"5"])", "5a5\n[]5n51\n[]5n51.e\n[]5s5\n"},
        Records{"LetterSeparator", {"-R", "e"}, "[true,false,null]", "\ta\te[]\tb\ttrue[]\tb\tfalse[]\t?\tnulle"},
        Records{"LineFeedInMemberName", {}, R"({"a\nb":1})", "\to\t\n.a\\nb\tn\t1\n"},
        Records{"NulSeparator", {"-F", "\\0"}, R"({"a":1})", "\0o\0\n.a\0n\0" "1\n"s}),
    records_name);

// Decoded escapes meet the writers: the TAB, LF and backslash inside the
// member name and the value are written as escapes by default and under -r,
// raw (or dropped when they are a separator) once a separator is chosen.
const std::string escaped = R"({"k\tl\nm\\n":"v\tw\nx\\y"})";
// The first string decodes to TAB, LF and backslash, the second to CR, 0x1F and DEL, the third to
// NUL. The last holds a two-byte character and a surrogate pair, which must join into one code
// point, U+1F600, and come out as the four bytes F0 9F 98 80.
const std::string units = R"(["\u0009\u000a\u005c","\u000d\u001f\u007f","\u0000","\u00e9\ud83d\ude00"])";

INSTANTIATE_TEST_SUITE_P(
    Escapes, RecordOutput,
    testing::Values(
        Records{"Default", {}, escaped, "\to\t\n.k\\tl\\nm\\\\n\ts\tv\\tw\\nx\\\\y\n"},
        Records{"Raw", {"-r"}, escaped, "\to\t\n.k\\tl\\nm\\\\n\ts\tv\\tw\\nx\\\\y\n"},
        Records{"FieldSeparator", {"-F", ","}, escaped, ",o,\n.k\tlm\\n,s,v\twx\\y\n"},
        Records{"FieldSeparatorRaw", {"-r", "-F", ","}, escaped, ",o,\n.k\tlm\\n,s,v\twx\\y\n"},
        Records{"RecordSeparator", {"-R", ";"}, escaped, "\to\t;.kl\nm\\n\ts\tvw\nx\\y;"},
        Records{"UnitsDefault", {}, units,
                "\ta\t\n[]\ts\t\\t\\n\\\\\n[]\ts\t\n[]\ts\t\n[]\ts\t\xc3\xa9\xf0\x9f\x98\x80\n"},
        Records{"UnitsRaw", {"-r"}, units,
                "\ta\t\n[]\ts\t\\t\\n\\\\\n[]\ts\t\r\x1f\x7f\n[]\ts\t\n"
                "[]\ts\t\xc3\xa9\xf0\x9f\x98\x80\n"},
        Records{"UnitsStripped", {"-F", ","}, units,
                ",a,\n[],s,\t\\\n[],s,\n[],s,\n[],s,\xc3\xa9\xf0\x9f\x98\x80\n"},
        Records{"DecodedByteIsSeparator", {"-F", "\\xc3"}, R"(["\u00e9"])",
                "\xc3" "a\xc3\n[]\xc3s\xc3\xa9\n"},
        Records{"EscapedNamesInPath", {"-n"}, R"({"a\"b":[{"\\":1,"\u0041\/":2}]})",
                "\to\t\n.a\"b\ta\t\n.a\"b[0]\to\t\n.a\"b[0].\\\\\tn\t1\n.a\"b[0].A/\tn\t2\n"}),
    records_name);

TEST(RecordOutput, InvalidEscapeAfterRecords) {
    // \x is no JSON escape. The records for the array and "ok" are already out, and the faulty
    // string leaves no part of a record behind.
    jflat_test::ProcessResult got = jflat_test::run_jflat({}, R"(["ok","\x41"])");
    EXPECT_EQ(got.out, "\ta\t\n[]\ts\tok\n");
    EXPECT_EQ(got.err, "error: invalid JSON\n");
    EXPECT_EQ(got.status, 1);
}

TEST(RecordOutput, LargeDocumentWhole) {
    // Far more output than any one buffer holds.
    std::string input = "{\"list\":[";
    std::string expected = "\to\t\n.list\ta\t\n";
    for (int i = 0; i < 50000; ++i) {
        if (i) input += ",";
        // The value holds a JSON escape for TAB, and since no separator is chosen the expected
        // record below has the same two characters, backslash and t.
        input += "{\"n\":" + std::to_string(i) + ",\"s\":\"v\\t" + std::to_string(i) + "\"}";
        std::string path = ".list[" + std::to_string(i) + "]";
        expected += path + "\to\t\n" + path + ".n\tn\t" + std::to_string(i) + "\n" + path +
                    ".s\ts\tv\\t" + std::to_string(i) + "\n";
    }
    input += "]}";
    // The output goes to a file: the runner feeds the whole input before it
    // drains a captured output, and both are larger than a pipe holds.
    char path[] = "/tmp/jflat-records-XXXXXX";
    // mkstemp creates the file under a name no other run has; the descriptor is closed at once
    // because the child's output is set by path.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    jflat_test::ProcessSetup setup;
    setup.input = input;
    setup.stdout_path = path;
    jflat_test::ProcessResult got =
        jflat_test::run_jflat({"-n"}, setup);
    std::ifstream file(path, std::ios::binary);
    // The parentheses around the first iterator are needed: without them the line would declare a
    // function named out.
    std::string out((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    unlink(path);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes; EXPECT_EQ would print
    // both texts, each of several megabytes.
    EXPECT_TRUE(out == expected) << "output of " << out.size() << " bytes, expected "
                                 << expected.size();
}

} // namespace
