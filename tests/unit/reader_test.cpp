// The reader fed from memory: the exact list of value events and the result,
// for documents split into blocks of every awkward size.
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_sizes.h"
#include "event_recorder.h"
#include "reader/reader.h"

using namespace std::string_literals;

namespace {

using jflat_test::chunk_sizes;
using jflat_test::Event;
using jflat_test::read_events;
using jflat_test::EventRecorder;

// Feeds JSON texts to the reader and compares the events it reports and the code it returns with
// lists written by hand. An event is written as path, type letter, value text and depth, with 1
// for the top-level value. The rows of the table run through the Reader suite, and the
// ReaderLimits tests build longer documents in code; both end in expect_reader, which repeats a
// document for each block size, so splitting the input must not change the outcome. The stopping
// and file descriptor tests call read_json themselves with an EventRecorder, as they need a
// recorder that gives up early or another source.
struct ReaderCase {
    std::string name;
    std::string input;
    std::vector<Event> events;
    int result;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name for a failing row
// instead of the raw bytes of the struct.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// The events are compared for rejected documents too, so what was reported before the fault is
// part of the contract. EXPECT rather than ASSERT lets the remaining block sizes run after a
// mismatch, and the trace names the size that failed.
void expect_reader(const ReaderCase& c) {
    for (std::size_t chunk : chunk_sizes) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        jflat_test::Reading r = read_events(c.input, chunk);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.events, c.events);
    }
}

constexpr int OK = jflat::READ_OK;
constexpr int INVALID = jflat::READ_INVALID;

// Expected first event when the top-level value is a container. It is due as soon as the bracket
// is read: "[" alone gives root_array and then INVALID. Both constants must stay above the table
// that copies them, because objects in one source file are initialised in the order they are
// defined.
const Event root_array{"", 'a', "", 1};
const Event root_object{"", 'o', "", 1};

class Reader : public testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, ReportsEventsAndResult) { expect_reader(GetParam()); }

// An INVALID row lists what was reported before the fault. A number is reported before the byte
// after it is judged, so "[1x]" still yields 1, while a cut literal or an unterminated string
// yields nothing. An empty member name leaves a bare dot in the path, as in "[6].[0]". Inputs
// holding a NUL need the s suffix, since a plain literal would end at that byte when turned into a
// std::string.
const ReaderCase documents[] = {
    {"EmptyInput", "", {}, OK},
    {"WhiteSpaceOnly", " \t\r\n \n", {}, OK},
    {"ObjectHoldingArray", R"({"a":[true]})",
     {root_object, {".a", 'a', "", 2}, {".a[0]", 'b', "true", 3}}, OK},
    {"MixedDocument", R"({"a":1,"b":[true,null],"c":"x","d":false,"e":{"f":-2.5e3}})",
     {root_object,
      {".a", 'n', "1", 2},
      {".b", 'a', "", 2},
      {".b[0]", 'b', "true", 3},
      {".b[1]", '?', "null", 3},
      {".c", 's', "x", 2},
      {".d", 'b', "false", 2},
      {".e", 'o', "", 2},
      {".e.f", 'n', "-2.5e3", 3}},
     OK},
    {"WhiteSpaceBetweenEveryToken", " \t\r\n{ \"a\" \r:\n[ 1 ,\t2 ] ,\"b\" : \"c\" } \n",
     {root_object, {".a", 'a', "", 2}, {".a[0]", 'n', "1", 3}, {".a[1]", 'n', "2", 3},
      {".b", 's', "c", 2}},
     OK},
    // Containers of one kind and with no name, one after another, between
    // others: each path_id must still mean one path.
    {"ElementContainersInTurn", R"([[1],[2],{"a":[3]},{"b":4},5,[6],{"":[7]},{"":[8]}])",
     {root_array,
      {"[0]", 'a', "", 2}, {"[0][0]", 'n', "1", 3},
      {"[1]", 'a', "", 2}, {"[1][0]", 'n', "2", 3},
      {"[2]", 'o', "", 2}, {"[2].a", 'a', "", 3}, {"[2].a[0]", 'n', "3", 4},
      {"[3]", 'o', "", 2}, {"[3].b", 'n', "4", 3},
      {"[4]", 'n', "5", 2},
      {"[5]", 'a', "", 2}, {"[5][0]", 'n', "6", 3},
      {"[6]", 'o', "", 2}, {"[6].", 'a', "", 3}, {"[6].[0]", 'n', "7", 4},
      {"[7]", 'o', "", 2}, {"[7].", 'a', "", 3}, {"[7].[0]", 'n', "8", 4}},
     OK},
    {"TopLevelNumber", "1", {{"", 'n', "1", 1}}, OK},
    {"TopLevelNumberThenWhiteSpace", "12 \n", {{"", 'n', "12", 1}}, OK},
    {"TopLevelString", R"("x")", {{"", 's', "x", 1}}, OK},
    {"TopLevelEmptyString", R"("")", {{"", 's', "", 1}}, OK},
    {"TopLevelLiterals", "null", {{"", '?', "null", 1}}, OK},
    {"TopLevelFalse", "false", {{"", 'b', "false", 1}}, OK},
    {"SecondTopLevelNumber", "1 2", {{"", 'n', "1", 1}}, INVALID},
    {"SecondTopLevelString", R"("x""y")", {{"", 's', "x", 1}}, INVALID},
    {"SecondTopLevelObject", "{}{}", {root_object}, INVALID},
    {"ExtraClose", "[]]", {root_array}, INVALID},
    {"EmptyArray", "[]", {root_array}, OK},
    {"EmptyObject", "{}", {root_object}, OK},
    {"EmptyContainersInArray", "[[],{}]", {root_array, {"[0]", 'a', "", 2}, {"[1]", 'o', "", 2}},
     OK},
    {"EmptyObjectAsMember", R"({"a":{}})", {root_object, {".a", 'o', "", 2}}, OK},
    {"TrailingCommaInArray", "[1,]", {root_array, {"[0]", 'n', "1", 2}}, INVALID},
    {"TrailingCommaInObject", R"({"a":1,})", {root_object, {".a", 'n', "1", 2}}, INVALID},
    {"LoneCommaInObject", "{,}", {root_object}, INVALID},
    {"LeadingCommaInArray", "[,1]", {root_array}, INVALID},
    {"DoubleCommaInArray", "[1,,2]", {root_array, {"[0]", 'n', "1", 2}}, INVALID},
    {"MissingComma", "[1 2]", {root_array, {"[0]", 'n', "1", 2}}, INVALID},
    {"ByteOrderMark", "\xEF\xBB\xBF{}", {}, INVALID},
    {"TwoElements", "[1,2]", {root_array, {"[0]", 'n', "1", 2}, {"[1]", 'n', "2", 2}}, OK},
    {"ByteAfterNumberClosesArray", "[1]", {root_array, {"[0]", 'n', "1", 2}}, OK},
    {"LetterAfterNumber", "[1x]", {root_array, {"[0]", 'n', "1", 2}}, INVALID},
    {"QuoteAfterNumber", R"([1"x"])", {root_array, {"[0]", 'n', "1", 2}}, INVALID},
    {"NumbersAreNotChecked", "[-,0123,1.2.3,--1,1e+-,-0.5E+3]",
     {root_array,
      {"[0]", 'n', "-", 2},
      {"[1]", 'n', "0123", 2},
      {"[2]", 'n', "1.2.3", 2},
      {"[3]", 'n', "--1", 2},
      {"[4]", 'n', "1e+-", 2},
      {"[5]", 'n', "-0.5E+3", 2}},
     OK},
    {"LoneMinus", "-", {{"", 'n', "-", 1}}, OK},
    {"CutLiteral", "tru", {}, INVALID},
    {"MisspeltLiteral", "nulL", {}, INVALID},
    {"CutLiteralInArray", "[fals]", {root_array}, INVALID},
    {"CapitalLiteral", "True", {}, INVALID},
    {"LiteralsInArray", "[true,false,null]",
     {root_array, {"[0]", 'b', "true", 2}, {"[1]", 'b', "false", 2}, {"[2]", '?', "null", 2}},
     OK},
    {"RawTabInString", "\"a\tb\"", {}, INVALID},
    {"RawLineFeedInString", "[\"a\nb\"]", {root_array}, INVALID},
    {"RawControlByteInMemberName", "{\"a\x1f\":1}", {root_object}, INVALID},
    {"HighBytesAndDeleteAreContent", "\"\x7f\xc3\xff \x80\"", {{"", 's', "\x7f\xc3\xff \x80", 1}},
     OK},
    {"UnterminatedString", R"("abc)", {}, INVALID},
    {"EndAfterOpenBracket", "[", {root_array}, INVALID},
    {"EndAfterOpenBrace", "{", {root_object}, INVALID},
    {"EndAfterMemberName", R"({"a")", {root_object}, INVALID},
    {"EndAfterColon", R"({"a":)", {root_object}, INVALID},
    {"EndInsideNumberInArray", "[1", {root_array, {"[0]", 'n', "1", 2}}, INVALID},
    {"NulBetweenTokens", "[\0]"s, {root_array}, INVALID},
    {"NulInString", "\"a\0b\""s, {}, INVALID},
    {"FormFeedIsNotWhiteSpace", "\f1", {}, INVALID},
    {"VerticalTabIsNotWhiteSpace", "[1,\v2]", {root_array, {"[0]", 'n', "1", 2}}, INVALID},
    {"NoBreakSpaceIsNotWhiteSpace", "\xA0" "1", {}, INVALID},
    {"CloseWithNothingOpen", "]", {}, INVALID},
    {"CloseBraceWithNothingOpen", "}", {}, INVALID},
    {"BraceClosesArray", "[}", {root_array}, INVALID},
    {"BracketClosesObject", "{]", {root_object}, INVALID},
    {"BraceClosesInnerArray", "[[]}", {root_array, {"[0]", 'a', "", 2}}, INVALID},
    {"TopLevelCommaAfterValue", "1,", {{"", 'n', "1", 1}}, INVALID},
    {"TopLevelComma", ",", {}, INVALID},
    {"TopLevelColon", ":1", {}, INVALID},
    {"MissingColon", R"({"a" 1})", {root_object}, INVALID},
    {"DoubleColon", R"({"a"::1})", {root_object}, INVALID},
    {"MissingMemberValue", R"({"a":})", {root_object}, INVALID},
    {"MissingCommaBetweenMembers", R"({"a":1 "b":2})", {root_object, {".a", 'n', "1", 2}}, INVALID},
    {"NumberAsMemberName", "{1:2}", {root_object}, INVALID},
    {"ValueWhereNameExpected", R"({"a":1,2})", {root_object, {".a", 'n', "1", 2}}, INVALID},
    {"ColonInArray", R"(["a":1])", {root_array, {"[0]", 's', "a", 2}}, INVALID},
    {"EmptyMemberName", R"({"":1})", {root_object, {".", 'n', "1", 2}}, OK},
    {"RepeatedMemberName", R"({"a":1,"a":2})", {root_object, {".a", 'n', "1", 2}, {".a", 'n', "2", 2}},
     OK},
    {"StringMember", R"({"a":"x","b":""})", {root_object, {".a", 's', "x", 2}, {".b", 's', "", 2}},
     OK},
    // The deeper level still holds "b" when the array opens at the same depth
    // as the earlier object.
    {"MemberNameDoesNotLeakIntoArray", R"({"a":{"b":1},"c":[2]})",
     {root_object,
      {".a", 'o', "", 2},
      {".a.b", 'n', "1", 3},
      {".c", 'a', "", 2},
      {".c[0]", 'n', "2", 3}},
     OK},
    {"ObjectsAndArraysAsElements", R"([{"x":1},[2],{"y":3}])",
     {root_array,
      {"[0]", 'o', "", 2},
      {"[0].x", 'n', "1", 3},
      {"[1]", 'a', "", 2},
      {"[1][0]", 'n', "2", 3},
      {"[2]", 'o', "", 2},
      {"[2].y", 'n', "3", 3}},
     OK},
    {"IndexStartsAgainInEachArray", "[[1,2],[3]]",
     {root_array,
      {"[0]", 'a', "", 2},
      {"[0][0]", 'n', "1", 3},
      {"[0][1]", 'n', "2", 3},
      {"[1]", 'a', "", 2},
      {"[1][0]", 'n', "3", 3}},
     OK},
    {"NameChangesAtSameDepth", R"({"long name":{"k":1},"b":{"k":2}})",
     {root_object,
      {".long name", 'o', "", 2},
      {".long name.k", 'n', "1", 3},
      {".b", 'o', "", 2},
      {".b.k", 'n', "2", 3}},
     OK},
};

// Uses the row's name as the test's suffix instead of an index. GoogleTest wants these to be
// unique and made of letters, digits and underscores, so a new row must keep to that.
std::string case_name(const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Documents, Reader, testing::ValuesIn(documents), case_name);

// Documents too long to write out.

TEST(ReaderLimits, NumberOf127CharactersIsWhole) {
    // The longest number that is still reported whole. It is tried bare, where the end of input
    // finishes it, and inside an array, where the bracket does. The name is left empty here
    // because only the table's rows are named after it.
    std::string digits(127, '7');
    expect_reader({"", digits, {{"", 'n', digits, 1}}, OK});
    expect_reader({"", "[" + digits + "]", {root_array, {"[0]", 'n', digits, 2}}, OK});
}

TEST(ReaderLimits, NumberOf128CharactersIsCutThenInvalid) {
    // The last digit differs from the others, so the expected text, 127 ones, shows that the front
    // is kept and the 128th character is dropped. The cut number is still reported before the
    // reading fails.
    std::string digits = std::string(127, '1') + "2";
    expect_reader({"", digits, {{"", 'n', digits.substr(0, 127), 1}}, INVALID});
    expect_reader({"", "[" + digits + "]", {root_array, {"[0]", 'n', digits.substr(0, 127), 2}},
                   INVALID});
}

// The events of count arrays, each the first element of the one around it. For a count of 3 the
// paths are "", "[0]" and "[0][0]" at depths 1, 2 and 3.
std::vector<Event> open_arrays(std::size_t count) {
    std::vector<Event> events;
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        // Pushed before the path grows, as a container's event carries its own path and not that
        // of its first element.
        events.push_back({path, 'a', "", i + 1});
        path += "[0]";
    }
    return events;
}

TEST(ReaderLimits, SixtyThreeOpenContainers) {
    std::vector<Event> events = open_arrays(63);
    std::string path;
    // The innermost value lies below all 63 arrays, so its path has 63 indices and its depth is
    // 64, one more than the number of open containers.
    for (int i = 0; i < 63; ++i) path += "[0]";
    events.push_back({path, 'n', "1", 64});
    expect_reader({"", std::string(63, '[') + "1" + std::string(63, ']'), events, OK});
}

TEST(ReaderLimits, SixtyFourthOpenContainerIsInvalid) {
    // The brackets balance, so depth is the only fault. The 64th opening bracket gets no event of
    // its own, which is why the expected list stops at 63.
    expect_reader({"", std::string(64, '[') + std::string(64, ']'), open_arrays(63), INVALID});
}

TEST(ReaderLimits, DeepObjectsAndArraysClosedThenReused) {
    // Alternating objects and arrays down to the limit, then a sibling at the
    // top: every level's name and index must be right again.
    std::string input, path;
    std::vector<Event> events;
    for (int i = 0; i < 63; ++i) {
        // Even levels are objects and odd ones arrays, so both the outermost level, 0, and the
        // innermost, 62, are objects.
        bool object = i % 2 == 0;
        events.push_back({path, object ? 'o' : 'a', "", static_cast<std::size_t>(i) + 1});
        input += object ? "{\"k\":" : "[";
        path += object ? ".k" : "[0]";
    }
    input += "true";
    events.push_back({path, 'b', "true", 64});
    // Closes from the innermost level outwards, with the same parity test as the opening loop. It
    // stops at 1 so that the outermost object stays open for the member "z" added next.
    for (int i = 62; i >= 1; --i) input += i % 2 == 0 ? "}" : "]";
    input += ",\"z\":[5]}";
    // Depth falls from 64 back to 2, and the array now stands at a level that held an array
    // before, under the name "z" instead of "k". Its index must start at 0 again.
    events.push_back({".z", 'a', "", 2});
    events.push_back({".z[0]", 'n', "5", 3});
    expect_reader({"", input, events, OK});
}

TEST(ReaderLimits, LongStringsAndNames) {
    std::string value;
    // The letters run through the alphabet, so a lost or doubled stretch shifts the rest and shows
    // up, unless its length is a multiple of 26, which no power of two is.
    for (int i = 0; i < 100000; ++i) value += static_cast<char>('a' + i % 26);
    std::string name(1000, 'k');
    // A lone high byte in the middle of the name has to pass through unchanged, like those in the
    // HighBytesAndDeleteAreContent row.
    name[500] = '\xc3';
    // The second name is the first with "2" added, so the two agree over 1000 bytes and differ
    // only in length and last byte.
    std::string input = "{\"" + name + "\":\"" + value + "\",\"" + name + "2\":[\"" + value +
                        "\"]}";
    expect_reader({"", input,
                   {root_object,
                    {"." + name, 's', value, 2},
                    {"." + name + "2", 'a', "", 2},
                    {"." + name + "2[0]", 's', value, 3}},
                   OK});
}

TEST(ReaderLimits, ManyElements) {
    std::string input = "[";
    std::vector<Event> events{root_array};
    // Indices up to 1499 make the path text grow at 10, 100 and 1000. Each element equals its own
    // index, so a path that falls out of step with its value is easy to see.
    for (int i = 0; i < 1500; ++i) {
        if (i) input += ",";
        input += std::to_string(i);
        events.push_back({"[" + std::to_string(i) + "]", 'n', std::to_string(i), 2});
    }
    input += "]";
    expect_reader({"", input, events, OK});
}

// A handler that asks to stop ends the reading at once, wherever the value
// lay: a container, a literal, a number or a string, inside a block of input
// or at its end.
TEST(Reader, StopsWhenTheHandlerAsks) {
    // Gives 11 events, among them an empty array, a negative number and a string with an escape,
    // so the stop falls on many kinds of value.
    const std::string document = "{\"a\":[true,12,\"s\",{\"b\":null},[],-7],\"c\":\"x\\ny\",\"d\":3}";
    for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
        jflat_test::Reading all = jflat_test::read_events(document, chunk);
        // The full reading is the reference for the loop below, so a failure here ends the test.
        ASSERT_EQ(all.result, OK);
        // The last round stops on the final event, where only the closing brace is left to read.
        // The result must still be READ_STOPPED and not OK.
        for (std::size_t k = 1; k <= all.events.size(); ++k) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", stop after " + std::to_string(k));
            // A new recorder for each round, since its events pile up and would otherwise include
            // those of the round before.
            EventRecorder recorder;
            recorder.stop_after = k;
            jflat::MemorySource memory;
            memory.data = reinterpret_cast<const unsigned char*>(document.data());
            memory.size = document.size();
            memory.chunk = chunk;
            EXPECT_EQ(jflat::read_json(EventRecorder::record, &recorder, memory.source()), jflat::READ_STOPPED);
            // Exactly the first k events: the one that asked to stop is included, and none may
            // follow it.
            EXPECT_EQ(recorder.events, std::vector<Event>(all.events.begin(), all.events.begin() + k));
        }
    }
}

// A file descriptor as the source: a read error ends the input like its end
// does, and is told apart from it.

TEST(FdSource, ReadErrorEndsTheInput) {
    // A directory can be opened for reading, but read() on it fails, with EISDIR on Linux. That
    // gives a real error before any byte has arrived.
    int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    jflat::FdSource source;
    source.fd = fd;
    EventRecorder recorder;
    // Without the error this would look like empty input, which the EmptyInput row expects to be
    // OK.
    EXPECT_EQ(jflat::read_json(EventRecorder::record, &recorder, source.source()), jflat::READ_SOURCE_ERROR);
    EXPECT_TRUE(recorder.events.empty());
    close(fd);
}

TEST(FdSource, EndOfInputIsNoError) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char document[] = "[1,\"a\"]";
    // The size less one leaves out the literal's closing NUL, which is no part of the document.
    // The seven bytes fit in the pipe's buffer, so writing them before anyone reads does not
    // block.
    ASSERT_EQ(write(fds[1], document, sizeof document - 1),
              static_cast<ssize_t>(sizeof document - 1));
    // Must come before the reading: while a write end is open, read() on the drained pipe waits
    // for more instead of reporting the end.
    close(fds[1]);
    jflat::FdSource source;
    source.fd = fds[0];
    EventRecorder recorder;
    EXPECT_EQ(jflat::read_json(EventRecorder::record, &recorder, source.source()), OK);
    std::vector<Event> expected{root_array, {"[0]", 'n', "1", 2}, {"[1]", 's', "a", 2}};
    EXPECT_EQ(recorder.events, expected);
    close(fds[0]);
}

} // namespace
