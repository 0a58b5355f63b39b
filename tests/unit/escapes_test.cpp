// Backslash escapes in strings and member names: the exact bytes that reach
// the handler, for documents split into blocks of every awkward size.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_sizes.h"
#include "event_recorder.h"
#include "reader/reader.h"

using namespace std::string_literals;

namespace {

using jflat_test::chunk_sizes;
using jflat_test::read_events;
using jflat_test::Reading;

// Gives the bytes as two-digit hex separated by blanks, so "a\\" becomes "61 5C" and a failed
// comparison shows control and non-ASCII bytes legibly.
std::string hex(const std::string& bytes) {
    std::string out;
    // The unsigned type matters: a negative char would be widened to int with its sign, and %02X
    // would print more than two digits.
    for (unsigned char c : bytes) {
        // Room for two digits, the blank and the terminating NUL that snprintf writes.
        char two[4];
        std::snprintf(two, sizeof two, "%02X ", c);
        out += two;
    }
    // Drops the blank after the last byte; the check is needed because pop_back on an empty string
    // is undefined, and an expected text can be empty, as in OnlyNul.
    if (!out.empty()) out.pop_back();
    return out;
}

// Both strings are built from literals through a const char*, which ends at the first NUL byte, so
// a row cannot hold a NUL in either of them.
struct Body {
    const char* name;
    std::string body;   // between the quotes, as written in the document
    std::string bytes;  // decoded
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its
// contents.
void PrintTo(const Body& b, std::ostream* os) { *os << b.name; }

class Decoded : public testing::TestWithParam<Body> {};

// The document is the quoted string alone, so the string is the root value and its event is the
// only one.
TEST_P(Decoded, AsStringValue) {
    const Body& b = GetParam();
    for (std::size_t chunk : chunk_sizes) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Reading r = read_events("\"" + b.body + "\"", chunk);
        ASSERT_EQ(r.result, jflat::READ_OK);
        // A fatal check, since the lines below index the events and would read past the end if one
        // were missing.
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].type, 's');
        EXPECT_EQ(hex(r.events[0].value), hex(b.bytes));
    }
}

TEST_P(Decoded, AsMemberName) {
    const Body& b = GetParam();
    for (std::size_t chunk : chunk_sizes) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Reading r = read_events("{\"" + b.body + "\":0}", chunk);
        ASSERT_EQ(r.result, jflat::READ_OK);
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_EQ(r.events[1].type, 'n');
        EXPECT_EQ(r.events[1].value, "0");
        EXPECT_EQ(hex(r.events[1].path), hex("." + b.bytes));
    }
}

const Body bodies[] = {
    {"QuoteBackslashSlash", R"(\" \\ \/)", "\x22\x20\x5C\x20\x2F"},
    {"ControlLetters", R"(\b\f\n\r\t)", "\x08\x0C\x0A\x0D\x09"},
    {"EscapedBackslashThenQuoteEnds", R"(a\\)", "a\\"},
    {"EscapedBackslashThenEscapedQuote", R"(\\\")", "\\\""},
    {"OneByteCodePoint", R"(\u0041)", "A"},
    {"FourDigitsOnly", R"(\u00411)", "A1"},
    {"SmallestCodePoint", R"(\u0001)", "\x01"},
    {"LargestOneByte", R"(\u007f)", "\x7F"},
    {"SmallestTwoBytes", R"(\u0080)", "\xC2\x80"},
    {"TwoBytesLowerCase", R"(\u00e9)", "\xC3\xA9"},
    {"TwoBytesUpperCase", R"(\u00E9)", "\xC3\xA9"},
    {"LargestTwoBytes", R"(\u07ff)", "\xDF\xBF"},
    {"SmallestThreeBytes", R"(\u0800)", "\xE0\xA0\x80"},
    {"ThreeBytes", R"(\u20ac)", "\xE2\x82\xAC"},
    {"LargestThreeBytes", R"(\uFFFF)", "\xEF\xBF\xBF"},
    {"SurrogatePair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
    {"SurrogatePairUpperCase", R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
    {"LargestPair", R"(\udbff\udfff)", "\xF4\x8F\xBF\xBF"},
    {"HighSurrogateThenLetter", R"(\ud800x)", "\xED\xA0\x80\x78"},
    {"HighSurrogateAtEnd", R"(\ud800)", "\xED\xA0\x80"},
    {"HighSurrogateThenHighByte", "\\ud800\xC3\xA9", "\xED\xA0\x80\xC3\xA9"},
    {"HighSurrogateThenEscapeLetter", R"(\ud800\n)", "\xED\xA0\x80\x0A"},
    {"HighSurrogateThenEscapedBackslash", R"(\ud800\\)", "\xED\xA0\x80\x5C"},
    {"HighSurrogateThenEscapedQuote", R"(\ud800\")", "\xED\xA0\x80\x22"},
    {"HighSurrogateThenOtherUnit", R"(\ud800\u0041)", "\xED\xA0\x80\x41"},
    {"HighSurrogateThenTwoByteUnit", R"(\ud800\u00e9)", "\xED\xA0\x80\xC3\xA9"},
    {"TwoHighSurrogates", R"(\ud800\ud800)", "\xED\xA0\x80\xED\xA0\x80"},
    {"SecondUnitIsNeverPaired", R"(\ud800\ud800\udc00)",
     "\xED\xA0\x80\xED\xA0\x80\xED\xB0\x80"},
    {"LowSurrogateAlone", R"(\udc00)", "\xED\xB0\x80"},
    {"PairInWrongOrder", R"(\ude00\ud83d)", "\xED\xB8\x80\xED\xA0\xBD"},
    {"NulYieldsNothing", R"(a\u0000b)", "ab"},
    {"OnlyNul", R"(\u0000)", ""},
    {"EscapesBetweenText", R"(x\ty\u00e9z\\)", "x\ty\xC3\xA9z\\"},
};

// The name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits or underscores.
std::string body_name(const testing::TestParamInfo<Body>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Bodies, Decoded, testing::ValuesIn(bodies), body_name);

// Unlike a Body, the input carries its own opening quote, and its closing one too unless the
// document is meant to end inside the string.
struct Rejected {
    const char* name;
    std::string input;
};

void PrintTo(const Rejected& r, std::ostream* os) { *os << r.name; }

class InvalidEscape : public testing::TestWithParam<Rejected> {};

// The string's event may come only once the whole string has been read, so a fault in it leaves no
// events at all.
TEST_P(InvalidEscape, IsInvalidAndReportsNoString) {
    for (std::size_t chunk : chunk_sizes) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Reading r = read_events(GetParam().input, chunk);
        EXPECT_EQ(r.result, jflat::READ_INVALID);
        EXPECT_TRUE(r.events.empty());
    }
}

TEST_P(InvalidEscape, IsInvalidInMemberName) {
    // The same string (or what of it there is) as a member name.
    std::string input = "{" + GetParam().input;
    bool ends_early = input.back() != '"';
    if (!ends_early) input += ":0}";
    for (std::size_t chunk : chunk_sizes) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Reading r = read_events(input, chunk);
        EXPECT_EQ(r.result, jflat::READ_INVALID);
        // The object is reported on its own before its first name is read, so its event stands
        // although the name is invalid.
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].type, 'o');
    }
}

// The rows ending in a quote put a wrong byte at some point of an escape; those without one end
// the input at such a point, from just after the backslash to within the second unit.
// EndAfterHighSurrogate fails only for its missing quote, as the same escape in a closed string is
// accepted above.
const Rejected rejected[] = {
    {"LetterA", R"("\a")"},
    {"LetterX", R"("\x41")"},
    {"CapitalU", R"("\U0041")"},
    {"Apostrophe", R"("\'")"},
    {"Digit", R"("\0")"},
    {"LetterV", R"("\v")"},
    {"HighByte", "\"\\\xC3\xA9\""},
    {"RawTab", "\"\\\t\""},
    {"ShortUnitThenQuote", R"("\u12")"},
    {"NonHexDigit", R"("\u12G4")"},
    {"BlankInUnit", R"("\u 123")"},
    {"NonHexInSecondUnit", R"("\ud800\uDC0G")"},
    {"ShortSecondUnit", R"("\ud800\u")"},
    {"BadLetterAfterHighSurrogate", R"("\ud800\x")"},
    {"ControlByteAfterHighSurrogate", "\"\\ud800\x01\""},
    {"ControlByteAfterHighSurrogateBackslash", "\"\\ud800\\\x01\""},
    {"EndAfterBackslash", R"("\)"},
    {"EndInUnit", R"("\u00)"},
    {"EndAfterU", R"("\u)"},
    {"EndAfterHighSurrogate", R"("\ud800)"},
    {"EndAfterHighSurrogateBackslash", R"("\ud800\)"},
    {"EndAfterSecondU", R"("\ud800\u)"},
    {"EndInSecondUnit", R"("\ud800\udc0)"},
};

std::string rejected_name(const testing::TestParamInfo<Rejected>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Escapes, InvalidEscape, testing::ValuesIn(rejected), rejected_name);

// After a high surrogate the reader has to look for a second unit, and here it meets the closing
// quote instead. The quote must still end the string as a name, as a member's value and as an
// array element, with the values after it read correctly.
TEST(Escapes, StringEndsNormallyAfterLoneHighSurrogate) {
    for (std::size_t chunk : chunk_sizes) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Reading r = read_events(R"({"\ud800":"\ud800","b":["\ud800",2]})", chunk);
        ASSERT_EQ(r.result, jflat::READ_OK);
        ASSERT_EQ(r.events.size(), 5u);
        EXPECT_EQ(r.events[1].path, ".\xED\xA0\x80");
        EXPECT_EQ(r.events[1].value, "\xED\xA0\x80");
        EXPECT_EQ(r.events[2].path, ".b");
        EXPECT_EQ(r.events[2].type, 'a');
        EXPECT_EQ(r.events[3].value, "\xED\xA0\x80");
        EXPECT_EQ(r.events[3].n, 3u);
        EXPECT_EQ(r.events[4].value, "2");
    }
}

TEST(Escapes, LongStringOfEscapes) {
    // Enough escapes to grow the string buffer many times, at every offset
    // of a block.
    std::string body, bytes;
    // Each round adds 24 bytes to the document and 10 to the decoded text, making 72000 and 30000
    // in all.
    for (int i = 0; i < 3000; ++i) {
        body += R"(ab\n\u00e9\ud83d\ude00\\)";
        bytes += "ab\n\xC3\xA9\xF0\x9F\x98\x80\\";
    }
    for (std::size_t chunk : chunk_sizes) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Reading r = read_events("[\"" + body + "\",\"" + body + "\"]", chunk);
        ASSERT_EQ(r.result, jflat::READ_OK);
        ASSERT_EQ(r.events.size(), 3u);
        // Compared as a bool so that a failure does not print both long strings.
        EXPECT_TRUE(r.events[1].value == bytes);
        EXPECT_TRUE(r.events[2].value == bytes);
    }
}

// For one \n and a run of 2 the body is \nab\nend, and a newline, "ab", a newline and "end" are
// expected. The closing escape and "end" would show a run that was copied too far or too short.
TEST(Escapes, PlainRunsOfEveryLengthBetweenEscapes) {
    // A run of plain bytes after one to three escapes: a string per run
    // length, up to past two vectors, with what follows the run intact.
    const std::pair<std::string, std::string> escapes[] = {{R"(\n)", "\n"}, {R"(\u00e9)", "\xC3\xA9"},
                                                           {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"}};
    for (const auto& escape : escapes) {
        for (std::size_t count = 1; count <= 3; ++count) {
            std::string document = "[";
            std::vector<std::string> expected;
            for (std::size_t run = 0; run <= 40; ++run) {
                std::string body, bytes;
                for (std::size_t i = 0; i < count; ++i) {
                    body += escape.first;
                    bytes += escape.second;
                }
                for (std::size_t i = 0; i < run; ++i) body += static_cast<char>('a' + i % 26);
                // Takes the run just added from the end of the body, so it must come before the
                // next escape is appended. For a run of 0 substr starts at the size, which is
                // allowed and gives an empty string.
                bytes += body.substr(body.size() - run);
                body += escape.first + "end";
                bytes += escape.second + "end";
                document += (run ? ",\"" : "\"") + body + "\"";
                expected.push_back(bytes);
            }
            SCOPED_TRACE(escape.first + " x" + std::to_string(count));
            Reading r = read_events(document + "]", 0);
            ASSERT_EQ(r.result, jflat::READ_OK);
            ASSERT_EQ(r.events.size(), expected.size() + 1);
            // The array's own event comes first, so the string for a run is one place further on.
            for (std::size_t run = 0; run < expected.size(); ++run)
                EXPECT_EQ(hex(r.events[run + 1].value), hex(expected[run])) << "run of " << run;
        }
    }
}

} // namespace
