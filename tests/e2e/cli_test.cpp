// The command line end to end: option scan, separator arguments, messages
// and exit statuses of the built programs, jflat and then junflat.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

using namespace std::string_literals;

namespace {

// Runs the built programs as child processes and compares standard output, standard error and exit
// status byte for byte with rows of expected results. A row is a Case; the INSTANTIATE lists feed
// rows to a fixture, whose one TEST_P body starts the program and checks the three outcomes. In
// these rows status 0 means success, 1 malformed input, with what was written before the fault
// still expected, and 3 a refused argument, with nothing on standard output. The plain TESTs cover
// what a row can't hold, the name a program is called by.
const std::string USAGE = "usage: jflat [-n] [-r] [-u] [-F fs] [-R rs]\n";
// The message names no line, so the records expected beside it are what shows how far reading got.
const std::string INVALID_JSON = "error: invalid JSON\n";

// The rows fill this by position, so the order of the fields is part of every table. Swapping out
// and err would still compile, as both are strings.
struct Case {
    // Becomes part of the test's name through run_name, so it must be unique within its
    // INSTANTIATE list and hold only letters, digits and underscores, or gtest stops at startup.
    const char* name;
    // Without the program's name, which is passed separately.
    std::vector<std::string> args;
    std::string input;
    // A std::string and not a char pointer, so that expected output can hold NUL bytes.
    std::string out;
    std::string err;
    int status;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case. Without
// it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const Case& r, std::ostream* os) { *os << r.name; }

// Fixes the name the program is called by. The usage line repeats that name, so USAGE would not
// match if the default were used.
jflat_test::ProcessResult run_as_jflat(const std::vector<std::string>& args,
                                       const std::string& input) {
    jflat_test::ProcessSetup setup;
    setup.input = input;
    return jflat_test::run_jflat(args, setup, "jflat");
}

// A suite of its own per program: a TEST_P body runs for every row instantiated on its fixture, so
// jflat's rows must not share one with junflat's.
class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, Runs) {
    const Case& r = GetParam();
    jflat_test::ProcessResult got = run_as_jflat(r.args, r.input);
    // EXPECT rather than ASSERT, so that one failure still shows the message and status, which
    // usually explain wrong output.
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(got.status, r.status);
}

// Without this gtest would number the rows, and a test's name would change whenever a row is put
// in before it.
std::string run_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

const std::string one = "[1]";
// A record is path, type and value. The outer array has an empty path and an empty value, hence
// the leading tab; its element 1 has the path [] because indices are left out by default.
const std::string one_records = "\ta\t\n[]\tn\t1\n";
// The same document with -n, which writes the element's position: [] becomes [0].
const std::string one_indexed = "\ta\t\n[0]\tn\t1\n";
// A DEL byte inside a string shows both -n and -r.
const std::string del = "[\"a\x7f" "b\"]";

// Arguments shorter than two characters are skipped. In longer ones the first character is not
// examined: rn sets only n, so the DEL is dropped, and nr sets only r, so it stays but no index
// appears. F and R take the whole next argument, even one like -n, and end their group: -Fn x
// makes x the separator and the n has no effect. Without -r, separator bytes inside a string are
// dropped: a;b,c comes out as abc. The literals are split after \x7f because the b would otherwise
// continue the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    testing::Values(
        Case{"NoArgumentsEmptyInput", {}, "", "", "", 0},
        Case{"WhiteSpaceInput", {}, " \n\t", "", "", 0},
        Case{"NoArguments", {}, one, one_records, "", 0},
        Case{"EmptyArgument", {""}, one, one_records, "", 0},
        Case{"EmptyArgumentsAmongOptions", {"", "-n", ""}, one, one_indexed, "", 0},
        Case{"LoneDash", {"-"}, one, one_records, "", 0},
        Case{"OneCharacterIsIgnored", {"z"}, one, one_records, "", 0},
        Case{"Grouped", {"-nru"}, del, "\ta\t\n[0]\ts\ta\x7f" "b\n", "", 0},
        Case{"Separate", {"-n", "-r", "-u"}, del, "\ta\t\n[0]\ts\ta\x7f" "b\n", "", 0},
        Case{"RawOnly", {"-r"}, del, "\ta\t\n[]\ts\ta\x7f" "b\n", "", 0},
        Case{"FirstCharacterNotLookedAt", {"xn"}, del, "\ta\t\n[0]\ts\tab\n", "", 0},
        Case{"FirstCharacterROfRnNotLookedAt", {"rn"}, del, "\ta\t\n[0]\ts\tab\n", "", 0},
        Case{"FirstCharacterNOfNrNotLookedAt", {"nr"}, del, "\ta\t\n[]\ts\ta\x7f" "b\n", "", 0},
        Case{"DoubleDash", {"--"}, one, "", USAGE, 3},
        Case{"UnknownOption", {"-z"}, one, "", USAGE, 3},
        Case{"UnknownLetterInGroup", {"-nz"}, one, "", USAGE, 3},
        Case{"FileName", {"data.json"}, one, "", USAGE, 3},
        Case{"FieldSeparatorLast", {"-F"}, one, "", USAGE, 3},
        Case{"RecordSeparatorLast", {"-R"}, one, "", USAGE, 3},
        Case{"FieldSeparatorLastInGroup", {"-n", "-nF"}, one, "", USAGE, 3},
        Case{"RestOfGroupAfterF", {"-Fn", "x"}, one, "xax\n[]xnx1\n", "", 0},
        Case{"LettersBeforeF", {"-nF", ","}, one, ",a,\n[0],n,1\n", "", 0},
        Case{"ScanGoesOnAfterValue", {"-F", ",", "-n"}, one, ",a,\n[0],n,1\n", "", 0},
        Case{"ValueLooksLikeOption", {"-F", "-n"}, one, "", "invalid number\n", 3},
        Case{"LaterSeparatorWins", {"-F", ",", "-F", ";"}, one, ";a;\n[];n;1\n", "", 0},
        Case{"BothSeparators", {"-F", ",", "-R", ";"}, "[1,\"a;b,c\"]",
            ",a,;[],n,1;[],s,abc;", "", 0},
        Case{"RecordSeparatorBackslash", {"-R", "\\\\"}, one, "\ta\t\\[]\tn\t1\\", "", 0}),
    run_name);

// The separator argument reaches the records as one byte. The value "v" is
// none of the separators.
const std::string v = "\"v\"";

// A single character stands for itself, so 7 gives the digit, while two or more are read as a
// number: 77 is M, and 0x41, 0101 and +65 are all A. A blank counts as a character, so blank and 7
// give byte 7. The rows with a NUL separator need the s suffix, since a plain literal would end at
// its first \0 when converted to a string.
INSTANTIATE_TEST_SUITE_P(
    Separators, CommandLine,
    testing::Values(Case{"Digit", {"-F", "7"}, v, "7s7v\n", "", 0},
                    Case{"Decimal", {"-F", "77"}, v, "MsMv\n", "", 0},
                    Case{"Hexadecimal", {"-F", "0x41"}, v, "AsAv\n", "", 0},
                    Case{"Octal", {"-F", "0101"}, v, "AsAv\n", "", 0},
                    Case{"BackslashHex", {"-F", "\\x41"}, v, "AsAv\n", "", 0},
                    Case{"BackslashOctal", {"-F", "\\101"}, v, "AsAv\n", "", 0},
                    Case{"Signed", {"-F", "+65"}, v, "AsAv\n", "", 0},
                    Case{"BlankThenDigit", {"-F", " 7"}, v, "\x07s\x07v\n", "", 0},
                    Case{"BackslashZero", {"-F", "\\0"}, v, "\0s\0v\n"s, "", 0},
                    Case{"MinusZero", {"-F", "-0"}, v, "\0s\0v\n"s, "", 0},
                    Case{"LoneBackslash", {"-F", "\\"}, v, "\\s\\v\n", "", 0},
                    Case{"BackslashT", {"-F", "\\t"}, v, "\ts\tv\n", "", 0},
                    Case{"BackslashHexAfterPrefix", {"-F", "\\x0x41"}, v, "AsAv\n", "", 0},
                    Case{"BackslashHexBlank", {"-F", "\\x 41"}, v, "AsAv\n", "", 0}),
    run_name);

// A number must fit a byte and use up the whole argument, so 256, 12abc and a trailing blank are
// all invalid. After a backslash the length decides the message: \X alone is an unsupported
// escape, \X41 an unsupported format. In the last four rows the arguments are good and the input
// is not: for [1,2,x] the records of the array, 1 and 2 are written before the message.
INSTANTIATE_TEST_SUITE_P(
    Messages, CommandLine,
    testing::Values(
        Case{"EmptySeparator", {"-F", ""}, one, "", "invalid character\n", 3},
        Case{"EmptyRecordSeparator", {"-R", ""}, one, "", "invalid character\n", 3},
        Case{"NumberTooLarge", {"-F", "256"}, one, "", "invalid number\n", 3},
        Case{"NegativeNumber", {"-F", "-1"}, one, "", "invalid number\n", 3},
        Case{"TrailingLetters", {"-F", "12abc"}, one, "", "invalid number\n", 3},
        Case{"TrailingBlank", {"-F", "9 "}, one, "", "invalid number\n", 3},
        Case{"BadOctalDigit", {"-F", "\\8"}, one, "", "invalid number\n", 3},
        Case{"HexWithoutDigits", {"-F", "\\x"}, one, "", "invalid number\n", 3},
        Case{"OutOfRange", {"-F", "99999999999"}, one, "", "invalid number\n", 3},
        Case{"RecordSeparatorTooLarge", {"-R", "256"}, one, "", "invalid number\n", 3},
        Case{"UnsupportedEscape", {"-F", "\\q"}, one, "", "unsupported escape character\n", 3},
        Case{"UpperCaseX", {"-F", "\\X"}, one, "", "unsupported escape character\n", 3},
        Case{"UnsupportedFormat", {"-F", "\\tt"}, one, "", "unsupported format\n", 3},
        Case{"UpperCaseXWithDigits", {"-R", "\\X41"}, one, "", "unsupported format\n", 3},
        Case{"InvalidJson", {}, "[1,2,x]", "\ta\t\n[]\tn\t1\n[]\tn\t2\n", INVALID_JSON, 1},
        Case{"InvalidJsonAfterOptions", {"-n"}, "{\"a\":[1,}",
            "\to\t\n.a\ta\t\n.a[0]\tn\t1\n", INVALID_JSON, 1},
        Case{"UnclosedArray", {}, "[", "\ta\t\n", INVALID_JSON, 1},
        Case{"SecondDocument", {}, "1 2", "\tn\t1\n", INVALID_JSON, 1}),
    run_name);

// Argument errors come in the order the scan meets them, before any input
// is read: no records and no verdict on the input.
INSTANTIATE_TEST_SUITE_P(
    Order, CommandLine,
    testing::Values(
        Case{"UnknownOptionBeforeEmptySeparator", {"-z", "-F", ""}, one, "", USAGE, 3},
        Case{"EmptySeparatorBeforeUnknownOption", {"-F", "", "-z"}, one, "", "invalid character\n",
            3},
        Case{"FieldBeforeRecordSeparator", {"-F", "256", "-R", "\\q"}, one, "", "invalid number\n",
            3},
        Case{"GoodSeparatorThenUnknownOption", {"-F", ",", "-z"}, one, "", USAGE, 3},
        Case{"UsageBeforeInvalidInput", {"-z"}, "[", "", USAGE, 3},
        Case{"BadSeparatorBeforeInvalidInput", {"-F", "\\tt"}, "[1,", "", "unsupported format\n",
            3}),
    run_name);

TEST(Usage, NamesTheProgramAsCalled) {
    jflat_test::ProcessSetup setup;
    setup.input = one;
    // The third argument is the name the child sees itself called by; the program that runs is
    // still jflat.
    jflat_test::ProcessResult got =
        jflat_test::run_jflat({"-x"}, setup, "/opt/tools/jf");
    EXPECT_EQ(got.out, "");
    // The name appears as given, with its directories, not cut down to jf.
    EXPECT_EQ(got.err, "usage: /opt/tools/jf [-n] [-r] [-u] [-F fs] [-R rs]\n");
    EXPECT_EQ(got.status, 3);
}

// The line is put together in a buffer of its own; names about as long as
// it, and far longer, still come out whole.
TEST(Usage, NamesOfAnyLength) {
    // The fixed text around the name takes 39 bytes, so names of 981 to 984 make lines of 1020 to
    // 1023 bytes, and the longer ones go past 1024. Length 0 gives two blanks in a row after the
    // colon, with no other name put in its place.
    for (std::size_t length : {0, 100, 981, 982, 983, 984, 1023, 1024, 5000}) {
        std::string name(length, 'n');
        // Marks both ends, so that a name cut at either end differs visibly from one short in the
        // middle. The length checks matter: front and back on an empty string are undefined.
        if (length > 0) name.front() = '/';
        if (length > 1) name.back() = 'f';
        jflat_test::ProcessSetup setup;
        setup.input = one;
        jflat_test::ProcessResult got =
            jflat_test::run_jflat({"-x"}, setup, name.c_str());
        // One test covers all lengths, so the failure text has to say which one failed.
        EXPECT_EQ(got.err, "usage: " + name + " [-n] [-r] [-u] [-F fs] [-R rs]\n") << "length " << length;
        EXPECT_EQ(got.status, 3) << "length " << length;
    }
}

// ---------------------------------------------------------------- junflat

const std::string JUNFLAT_USAGE = "usage: junflat [-c] [-u] [-F fs] [-R rs]\n";

class JunflatCommandLine : public testing::TestWithParam<Case> {};

TEST_P(JunflatCommandLine, Runs) {
    const Case& c = GetParam();
    // No program name is needed here, unlike for jflat: junflat's usage line is the same whatever
    // it is called.
    jflat_test::ProcessResult got = jflat_test::run_junflat(c.args, c.input);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.status);
}

// The records of {"a":[1,"x"]} without indices, in the form jflat writes by default.
const std::string junflat_records = "\to\t\n.a\ta\t\n.a[]\tn\t1\n.a[]\ts\tx\n";

// Built during static initialization, in the order of the file, so the strings it copies must be
// defined above it. Unlike jflat, junflat accepts -- and a separator joined to its letter, as in
// -R; here. In the separators row a\b comes back as a\\b: the backslash is a plain byte there,
// whereas \q under the default separators is a bad escape. After a fault the open containers are
// not closed, so the expected output stops at [1 with no newline. Line numbers start at 1 and
// count empty lines.
const Case junflat_cases[] = {
    {"indented", {}, junflat_records, "{\n  \"a\": [\n    1,\n    \"x\"\n  ]\n}\n", "", 0},
    {"compact", {"-c"}, junflat_records, "{\"a\":[1,\"x\"]}\n", "", 0},
    {"grouped_and_ended", {"-uc", "--"}, junflat_records, "{\"a\":[1,\"x\"]}\n", "", 0},
    {"separators", {"-cF", ",", "-R;"}, ",a,;[],s,a\\b;", "[\"a\\\\b\"]\n", "", 0},
    {"empty_input", {}, "", "", "", 0},
    // Malformed records: the JSON before stays written, the message names
    // the line.
    {"unknown_type", {"-c"}, "\ta\t\n[]\tn\t1\n[]\tq\t2\n", "[1", "junflat: line 3: unknown type\n", 1},
    {"not_a_record", {}, "\n\nnothing here\n", "", "junflat: line 3: not a record\n", 1},
    {"out_of_order", {"-c"}, ".a[2]\tn\t1\n.a[1]\tn\t2\n", "{\"a\":[1", "junflat: line 2: records out of order\n", 1},
    {"does_not_fit", {}, "\tn\t1\n.x\tn\t2\n", "1\n", "junflat: line 2: does not fit the open containers\n", 1},
    // A string of megabytes that a bad escape ends: none of it is written.
    {"long_bad_escape", {"-c"}, "\to\t\n.a\ts\tok\n.b\ts\t" + std::string(std::size_t(4) << 20, 'x') + "\\q\n",
     "{\"a\":\"ok\"", "junflat: line 3: bad escape\n", 1},
    // JSON Lines: each element a compact line, with -c or without; a
    // record outside every element is malformed.
    {"lines", {"-l"}, "[0]\to\t\n[0].a\tn\t1\n[1]\ta\t\n[1][0]\ts\tx\n[2]\tn\t2\n", "{\"a\":1}\n[\"x\"]\n2\n", "",
     0},
    {"lines_unnumbered", {"-cl"}, "[]\to\t\n[].a\tn\t1\n[]\to\t\n[].a\tn\t2\n", "{\"a\":1}\n{\"a\":2}\n", "", 0},
    {"lines_outside_an_element", {"-l"}, "[0]\tn\t1\n\tn\t2\n", "1",
     "junflat: line 2: does not fit the open containers\n", 1},
    {"lines_index_going_back", {"-l"}, "[3]\tn\t1\n[2]\tn\t2\n", "1", "junflat: line 2: records out of order\n", 1},
    // Argument errors come before any input is read.
    {"unknown_option", {"-n"}, junflat_records, "", JUNFLAT_USAGE, 3},
    {"unknown_option_with_lines", {"-l", "-n"}, junflat_records, "", JUNFLAT_USAGE, 3},
    {"operand", {"records.txt"}, junflat_records, "", JUNFLAT_USAGE, 3},
    {"missing_separator", {"-c", "-F"}, junflat_records, "", JUNFLAT_USAGE, 3},
    {"empty_separator", {"-F", ""}, junflat_records, "", "invalid character\n", 3},
    {"separator_out_of_range", {"-R", "256"}, junflat_records, "", "invalid number\n", 3},
    {"separator_format", {"-F", "\\tt"}, junflat_records, "", "unsupported format\n", 3},
    {"separator_escape", {"-R", "\\q"}, junflat_records, "", "unsupported escape character\n", 3},
    {"separator_in_paths", {"-F", "."}, junflat_records, "", "junflat: field separator '.': paths hold this byte\n",
     3},
    {"separators_alike", {"-R", "\\t"}, junflat_records, "", "junflat: field and record separators are both '\\t'\n",
     3},
};

// ValuesIn takes the size from the array, so a row added to junflat_cases runs without a change
// here.
INSTANTIATE_TEST_SUITE_P(Junflat, JunflatCommandLine, testing::ValuesIn(junflat_cases), run_name);

// The usage line names the program as junflat whatever it was run as.
TEST(JunflatUsage, FixedName) {
    // No input is set, as the unknown option ends the run before any would be read.
    jflat_test::ProcessSetup setup;
    jflat_test::ProcessResult got = jflat_test::run_junflat({"-z"}, setup, "/x/other");
    EXPECT_EQ(got.err, JUNFLAT_USAGE);
    EXPECT_EQ(got.status, 3);
}

} // namespace
