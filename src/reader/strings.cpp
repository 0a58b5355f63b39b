// The string scanner and the escape decoder, for values and member names.
#include <cstring>

#include "reader/escapes.h"
#include "reader/reader_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jflat {

namespace {

// The first byte in [p, end) that ends a run of plain string content: a
// double quote, a backslash or a control byte; end if there is none.
inline unsigned char* find_string_stop(unsigned char* p, unsigned char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i highest_control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_cmpeq_epi8(_mm_min_epu8(bytes, highest_control), bytes));
        int mask = _mm_movemask_epi8(stops);
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && !byte_tables.string_stop[*p]) ++p;
    return p;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

int Reader::string() {
    nodes_[depth_].type = TYPE_STRING; // a member name's value overwrites it
    unsigned char* q = find_string_stop(p_, end_);
    if (q < end_ && *q == '"') {
        // The whole string is in the block and has no escape: hand it over
        // in place, its closing quote turned into the terminating NUL.
        unsigned char* start = p_;
        *q = '\0';
        p_ = q + 1;
        return finish_string(reinterpret_cast<char*>(start), static_cast<std::size_t>(q - start));
    }

    string_length_ = 0;
    for (;;) {
        if (q > p_) {
            if (append_to_string(p_, static_cast<std::size_t>(q - p_)) != 0) return READ_NO_MEMORY;
            p_ = q;
        }
        if (p_ == end_) {
            if (!refill()) return READ_INVALID;
            q = find_string_stop(p_, end_);
            continue;
        }
        int c = *p_++;
        if (c == '"') {
            if (grow(string_buffer_, string_capacity_, string_length_, 1) != 0) return READ_NO_MEMORY;
            string_buffer_[string_length_] = '\0';
            return finish_string(string_buffer_, string_length_);
        }
        if (c != '\\') return READ_INVALID; // a control byte
        int step = escape();
        if (step != READ_CONTINUE) return step;
        q = find_string_stop(p_, end_);
    }
}

// text is NUL-terminated.
int Reader::finish_string(char* text, std::size_t length) {
    if (!is_key_) {
        report(text, length);
        expect_ = EXPECT_AFTER_VALUE;
        return READ_CONTINUE;
    }
    PathNode& node = nodes_[depth_];
    if (grow(node.name, node.name_capacity, length + 1, 1) != 0) return READ_NO_MEMORY;
    std::memcpy(node.name, text, length + 1);
    node.name_length = length;
    node.revision = next_revision();
    expect_ = EXPECT_COLON;
    return READ_CONTINUE;
}

int Reader::append_to_string(const unsigned char* bytes, std::size_t count) {
    if (grow(string_buffer_, string_capacity_, string_length_, count) != 0) return READ_NO_MEMORY;
    std::memcpy(string_buffer_ + string_length_, bytes, count);
    string_length_ += count;
    return 0;
}

// Called after a backslash.
int Reader::escape() { return escape_letter(next_byte()); }

int Reader::escape_letter(int c) {
    char decoded;
    switch (c) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': return unicode_escape();
    default: return READ_INVALID; // any other byte, a control byte, the end of input
    }
    if (grow(string_buffer_, string_capacity_, string_length_, 1) != 0) return READ_NO_MEMORY;
    string_buffer_[string_length_++] = decoded;
    return READ_CONTINUE;
}

int Reader::read_hex_unit(unsigned& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        int c = next_byte();
        if (!is_hex_digit(c)) return READ_INVALID;
        unit = (unit << 4) | static_cast<unsigned>(hex_digit_value(c));
    }
    return READ_CONTINUE;
}

void Reader::append_code_point(unsigned code_point) {
    string_length_ += static_cast<std::size_t>(utf8_encode(code_point, string_buffer_ + string_length_));
}

// After "\u". A high surrogate looks for its partner in the escape that
// follows; whatever is found instead is decoded as if no surrogate had
// come before it, and a second unit that does not pair is never paired
// with anything after it.
int Reader::unicode_escape() {
    // Room for every byte this escape appends, the surrogate partner search
    // included, except the second unit of a pair that does not pair.
    if (grow(string_buffer_, string_capacity_, string_length_, 4) != 0) return READ_NO_MEMORY;
    unsigned unit;
    if (read_hex_unit(unit) != READ_CONTINUE) return READ_INVALID;
    if (!is_high_surrogate(unit)) {
        append_code_point(unit);
        return READ_CONTINUE;
    }

    int c = next_byte();
    if (c != '\\') {
        append_code_point(unit);
        if (c >= 0) unread_byte(); // ordinary string content, for the scanner
        return c >= 0 ? READ_CONTINUE : READ_INVALID;
    }
    c = next_byte();
    if (c != 'u') {
        append_code_point(unit);
        return escape_letter(c);
    }
    unsigned second;
    if (read_hex_unit(second) != READ_CONTINUE) return READ_INVALID;
    if (is_low_surrogate(second)) {
        append_code_point(0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00));
        return READ_CONTINUE;
    }
    append_code_point(unit);
    if (grow(string_buffer_, string_capacity_, string_length_, 4) != 0) return READ_NO_MEMORY;
    append_code_point(second);
    return READ_CONTINUE;
}

} // namespace jflat
