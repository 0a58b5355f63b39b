// Separator arguments and byte numbers: the value each text selects, or the
// message that rejects it.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/separator.h"

namespace {

// Checks how texts turn into byte values, through convert_separator and, with an explicit base,
// convert_byte_number. Rows built by ok and bad state either the value or the exact message,
// newline included, and both suites pass the outcome to expect_conversion. ByteNumber rows wrap
// such a row and add the base.
const char* const INVALID_CHARACTER = "invalid character\n";
const char* const INVALID_NUMBER = "invalid number\n";
const char* const UNSUPPORTED_FORMAT = "unsupported format\n";
const char* const UNSUPPORTED_ESCAPE = "unsupported escape character\n";

struct Conversion {
    std::string text;
    int value;          // when error is null
    const char* error;  // the message, or null
};

// Control and high bytes are shown as hexadecimal escapes, so a failing row stays readable: byte
// 0xE9 prints as \xe9.
void PrintTo(const Conversion& c, std::ostream* os) {
    *os << "\"";
    // Taken as unsigned, since a negative char would be widened to an int such as ffffffe9 when
    // printed.
    for (unsigned char ch : c.text) {
        if (ch >= 0x20 && ch < 0x7f) *os << ch;
        else *os << "\\x" << std::hex << static_cast<int>(ch) << std::dec;
    }
    *os << "\"";
}

Conversion ok(std::string text, int value) { return {std::move(text), value, nullptr}; }
// The -1 lies outside the range of a byte and only fills the field; expect_conversion does not
// compare it.
Conversion bad(std::string text, const char* error) { return {std::move(text), -1, error}; }

void expect_conversion(const Conversion& c, jflat::ByteArgument got) {
    if (c.error) {
        // ASSERT leaves the function here, so the message is compared only when there is one.
        ASSERT_NE(got.error, nullptr) << "accepted with value " << got.value;
        EXPECT_STREQ(got.error, c.error);
    } else {
        // GoogleTest evaluates the streamed part only on failure, so a null error is not printed.
        EXPECT_EQ(got.error, nullptr) << got.error;
        EXPECT_EQ(got.value, c.value);
    }
}

class Separator : public testing::TestWithParam<Conversion> {};

TEST_P(Separator, Converts) {
    expect_conversion(GetParam(), jflat::convert_separator(GetParam().text.c_str()));
}

// A single byte stands for itself, so "7" gives 0x37 while " 7" gives the number 7. Some rejected
// numbers would pass as 65 if cut to fewer bits: 4294967361 is 2^32 + 65, 18446744073709551681 is
// 2^64 + 65 and -4294967231 is 65 - 2^32. "\xA0" "7" is written in two pieces because the
// hexadecimal escape would otherwise take in the 7.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Separator,
    testing::Values(
        bad("", INVALID_CHARACTER),
        // One byte stands for itself, digits and backslash included.
        ok("7", 0x37), ok("0", 0x30), ok(",", 44), ok("\\", 92), ok("-", 45), ok(" ", 32),
        ok("\t", 9), ok("\x01", 1), ok("\xE9", 0xE9), ok("\xFF", 255),
        // Backslash and x: the rest in hexadecimal.
        ok("\\x41", 65), ok("\\xe9", 233), ok("\\xFF", 255), ok("\\x00", 0), ok("\\x7", 7),
        ok("\\x0x41", 65), ok("\\x0X41", 65), ok("\\x+41", 65), ok("\\x 41", 65),
        ok("\\x\t41", 65), ok("\\x+0x41", 65), ok("\\x-0", 0),
        bad("\\x", INVALID_NUMBER), bad("\\x100", INVALID_NUMBER), bad("\\x-1", INVALID_NUMBER),
        bad("\\x0x", INVALID_NUMBER), bad("\\xg", INVALID_NUMBER), bad("\\x4g", INVALID_NUMBER),
        bad("\\x41 ", INVALID_NUMBER), bad("\\x++41", INVALID_NUMBER),
        // Backslash and a digit: octal from that digit, no prefix.
        ok("\\101", 65), ok("\\0", 0), ok("\\000", 0), ok("\\7", 7), ok("\\351", 233),
        ok("\\377", 255),
        bad("\\8", INVALID_NUMBER), bad("\\9", INVALID_NUMBER), bad("\\18", INVALID_NUMBER),
        bad("\\400", INVALID_NUMBER), bad("\\0x41", INVALID_NUMBER), bad("\\1 ", INVALID_NUMBER),
        // Backslash and two or more other characters.
        bad("\\tt", UNSUPPORTED_FORMAT), bad("\\X41", UNSUPPORTED_FORMAT),
        bad("\\X4", UNSUPPORTED_FORMAT), bad("\\\\\\", UNSUPPORTED_FORMAT),
        bad("\\n ", UNSUPPORTED_FORMAT),
        // Backslash and one character.
        ok("\\\\", 92), ok("\\t", 9), ok("\\n", 10), ok("\\r", 13),
        bad("\\q", UNSUPPORTED_ESCAPE), bad("\\X", UNSUPPORTED_ESCAPE),
        bad("\\a", UNSUPPORTED_ESCAPE), bad("\\ ", UNSUPPORTED_ESCAPE),
        bad("\\T", UNSUPPORTED_ESCAPE),
        // Anything else: a number whose base the text gives.
        ok("77", 77), ok("65", 65), ok("255", 255), ok("00", 0), ok("0x41", 65), ok("0X41", 65),
        ok("0xff", 255), ok("0101", 65), ok("0377", 255), ok("+65", 65), ok("-0", 0),
        ok("+0", 0), ok(" 7", 7), ok("\t\n\v\f\r 65", 65), ok("  +0x41", 65),
        bad("256", INVALID_NUMBER), bad("-1", INVALID_NUMBER), bad("12abc", INVALID_NUMBER),
        bad("09", INVALID_NUMBER), bad("0400", INVALID_NUMBER), bad("0x", INVALID_NUMBER),
        bad("0X", INVALID_NUMBER), bad("0x100", INVALID_NUMBER),
        bad("99999999999", INVALID_NUMBER), bad("4294967361", INVALID_NUMBER),
        bad("18446744073709551681", INVALID_NUMBER), bad("-4294967231", INVALID_NUMBER),
        bad("-n", INVALID_NUMBER), bad("9 ", INVALID_NUMBER), bad("65\n", INVALID_NUMBER),
        bad("  ", INVALID_NUMBER), bad("+-1", INVALID_NUMBER), bad("--1", INVALID_NUMBER),
        bad("1a", INVALID_NUMBER), bad("\xA0" "7", INVALID_NUMBER),
        bad("\x85" "7", INVALID_NUMBER), bad("-F", INVALID_NUMBER), bad("1.0", INVALID_NUMBER)));

struct BaseConversion {
    std::string text;
    int base;
    Conversion expected;
};

void PrintTo(const BaseConversion& c, std::ostream* os) {
    // The inner printer sets the stream back to decimal, without which base 16 could appear as 10.
    PrintTo(c.expected, os);
    *os << " base " << c.base;
}

// Base 8 reads "17" as 15 and refuses a 0x prefix, base 16 accepts the prefix but needs none, and
// base 0 goes by the prefix: "010" is 8 and "08" is rejected.
class ByteNumber : public testing::TestWithParam<BaseConversion> {};

TEST_P(ByteNumber, Converts) {
    const BaseConversion& c = GetParam();
    expect_conversion(c.expected, jflat::convert_byte_number(c.text.c_str(), c.base));
}

BaseConversion in_base(std::string text, int base, int value) {
    // The text is copied into both the row and its expected part, so it must not be moved from at
    // its first use.
    return {text, base, ok(text, value)};
}
// Empty text is an invalid number here, whereas convert_separator answers it with
// INVALID_CHARACTER.
BaseConversion not_in_base(std::string text, int base) {
    return {text, base, bad(text, INVALID_NUMBER)};
}

// The bases the separator rows do not reach on their own.
INSTANTIATE_TEST_SUITE_P(
    Bases, ByteNumber,
    testing::Values(in_base("17", 8, 15), not_in_base("0x41", 8), in_base("-0", 8, 0),
                    in_base("ff", 16, 255), in_base("0xFf", 16, 255), in_base("010", 16, 16),
                    not_in_base("", 16), not_in_base("0xg", 16), not_in_base("", 0),
                    in_base("010", 0, 8), in_base("0", 0, 0), in_base("0x0", 0, 0),
                    not_in_base("08", 0), in_base("\v\f255", 0, 255)));

} // namespace
