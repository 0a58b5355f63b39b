// The conversion of separator arguments.
#include "common/separator.h"

#include <cstring>

#include "jflat/record_format.h"

namespace jflat {

namespace {

const char INVALID_CHARACTER[] = "invalid character\n";
const char INVALID_NUMBER[] = "invalid number\n";
const char UNSUPPORTED_FORMAT[] = "unsupported format\n";
const char UNSUPPORTED_ESCAPE[] = "unsupported escape character\n";

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The worth of c as a digit: 0-9, then a-z and A-Z as 10-35; 36 for others.
int digit_worth(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;
}

bool has_hex_prefix(const char* s, int base) {
    return s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit_worth(static_cast<unsigned char>(s[2])) < base;
}

} // namespace

// A signed integer in the given base (0: from the text), which must be all
// of text after leading white space and lie from 0 to 255.
ByteArgument convert_byte_number(const char* text, int base) {
    const ByteArgument invalid = {0, INVALID_NUMBER};
    const char* s = text;
    while (is_space(static_cast<unsigned char>(*s))) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (base == 0) {
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16;
        else if (s[0] == '0') base = 8;
        else base = 10;
    }
    // A "0x" with no hex digit after it converts nothing.
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (!has_hex_prefix(s, 16)) return invalid;
        s += 2;
    }
    // Anything beyond a signed 32-bit value is out of range; the exact
    // bound does not matter since only 0 to 255 is accepted.
    const long long range_limit = 1LL << 31;
    long long value = 0;
    bool out_of_range = false;
    const char* digits = s;
    for (int worth; (worth = digit_worth(static_cast<unsigned char>(*s))) < base; ++s) {
        if (value < range_limit) value = value * base + worth;
        if (value >= range_limit) out_of_range = true;
    }
    if (s == digits || *s != '\0' || out_of_range) return invalid;
    if (negative) value = -value;
    if (value < 0 || value > 255) return invalid;
    return {static_cast<int>(value), nullptr};
}

ByteArgument convert_separator(const char* text) {
    std::size_t length = std::strlen(text);
    if (length == 0) return {0, INVALID_CHARACTER};
    if (length == 1) return {static_cast<unsigned char>(text[0]), nullptr};
    if (text[0] != '\\') return convert_byte_number(text, 0);
    char letter = text[1];
    if (letter == 'x') return convert_byte_number(text + 2, 16);
    if (letter >= '0' && letter <= '9') return convert_byte_number(text + 1, 8);
    if (length > 2) return {0, UNSUPPORTED_FORMAT};
    switch (letter) {
    case '\\': return {'\\', nullptr};
    case 't': return {'\t', nullptr};
    case 'n': return {'\n', nullptr};
    case 'r': return {'\r', nullptr};
    default: return {0, UNSUPPORTED_ESCAPE};
    }
}

namespace {

// Whether byte is one of text's.
bool is_in(const char* text, unsigned char byte) { return byte != 0 && std::strchr(text, byte); }

// The bytes jflat writes as they are, whatever the separators, by the
// record format: the steps of paths, the bytes of numbers and of true,
// false and null, and the type letters.
bool in_paths(unsigned char byte) {
    return byte == MEMBER_STEP || byte == INDEX_OPEN || byte == INDEX_CLOSE || is_index_digit(byte);
}
bool in_number_or_word(unsigned char byte) {
    return is_in(NUMBER_BYTES, byte) || is_in(TRUE_TEXT, byte) || is_in(FALSE_TEXT, byte) || is_in(NULL_TEXT, byte);
}

} // namespace

// Why a separator cannot be told apart in jflat's records, or nullptr if
// it can. The steps of a path and the type letter jflat writes as they
// are; from numbers and from true, false and null it drops a byte equal to
// a separator, as from any text, which leaves them other numbers or no
// literal at all. A field separator is looked for only up to the type, so
// a type letter is kept apart from it by its place; a record separator
// ends the record at the first such byte anywhere. Every other byte is
// dropped from names and strings, and is safe. A byte is told by the first
// reason that holds.
const char* separator_fault(unsigned char byte, bool record) {
    if (in_paths(byte)) return "paths hold this byte";
    if (in_number_or_word(byte)) return "numbers, true, false and null hold this byte";
    if (record && is_node_type(byte)) return "it is a type letter";
    return nullptr;
}

} // namespace jflat
