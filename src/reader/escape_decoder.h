// The backslash escapes of strings and member names, decoded the same way
// wherever the bytes come from.
//
// In supplies the bytes after the backslash: int next() returns a byte, or
// -1 at the end of input; void unread() gives back the byte just read.
// Out receives the decoded bytes: bool reserve(n) makes room for n more
// (false when memory is exhausted), put(c) appends a byte, and
// put_code_point(cp) appends a code point as UTF-8.
#ifndef JFLAT_ESCAPE_DECODER_H
#define JFLAT_ESCAPE_DECODER_H

#include "reader/escapes.h"
#include "reader/reader_state.h"

namespace jflat {

// What each one-letter escape stands for; 0 for every other byte ("u"
// included, which starts a longer escape).
struct EscapeLetters {
    unsigned char decoded[256];
};

constexpr EscapeLetters make_escape_letters() {
    EscapeLetters t{};
    t.decoded[static_cast<unsigned char>('"')] = '"';
    t.decoded[static_cast<unsigned char>('\\')] = '\\';
    t.decoded[static_cast<unsigned char>('/')] = '/';
    t.decoded[static_cast<unsigned char>('b')] = '\b';
    t.decoded[static_cast<unsigned char>('f')] = '\f';
    t.decoded[static_cast<unsigned char>('n')] = '\n';
    t.decoded[static_cast<unsigned char>('r')] = '\r';
    t.decoded[static_cast<unsigned char>('t')] = '\t';
    return t;
}

inline constexpr EscapeLetters escape_letters = make_escape_letters();

// One escape letter (the byte after a backslash), other than "u". Any other
// byte, a control byte and the end of input (-1) are invalid.
template <typename Out> int decode_escape_letter(int c, Out& out) {
    unsigned char decoded = c >= 0 ? escape_letters.decoded[c] : 0;
    if (!decoded) return READ_INVALID;
    if (!out.reserve(1)) return READ_NO_MEMORY;
    out.put(static_cast<char>(decoded));
    return READ_CONTINUE;
}

template <typename In> bool read_hex_unit(In& in, unsigned& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        int c = in.next();
        if (!is_hex_digit(c)) return false;
        unit = (unit << 4) | static_cast<unsigned>(hex_digit_value(c));
    }
    return true;
}

// After "\u". A high surrogate looks for its partner in the escape that
// follows; whatever is found instead is decoded as if no surrogate had come
// before it, and a second unit that does not pair is never paired with
// anything after it.
template <typename In, typename Out> int decode_unicode_escape(In& in, Out& out) {
    // Room for every byte this escape appends, the partner search included,
    // except the second unit of a pair that does not pair.
    if (!out.reserve(4)) return READ_NO_MEMORY;
    unsigned unit;
    if (!read_hex_unit(in, unit)) return READ_INVALID;
    if (unit < 0xD800 || unit > 0xDBFF) {
        out.put_code_point(unit);
        return READ_CONTINUE;
    }

    int c = in.next();
    if (c != '\\') {
        out.put_code_point(unit);
        if (c < 0) return READ_INVALID;
        in.unread(); // ordinary string content, for the scanner
        return READ_CONTINUE;
    }
    c = in.next();
    if (c != 'u') {
        out.put_code_point(unit);
        return decode_escape_letter(c, out);
    }
    unsigned second;
    if (!read_hex_unit(in, second)) return READ_INVALID;
    if (second >= 0xDC00 && second <= 0xDFFF) {
        out.put_code_point(0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00));
        return READ_CONTINUE;
    }
    out.put_code_point(unit);
    if (!out.reserve(4)) return READ_NO_MEMORY;
    out.put_code_point(second);
    return READ_CONTINUE;
}

// The escape whose backslash was just read.
template <typename In, typename Out> int decode_escape(In& in, Out& out) {
    int c = in.next();
    if (c == 'u') return decode_unicode_escape(in, out);
    return decode_escape_letter(c, out);
}

// The most bytes one escape reads after its backslash: \uXXXX\uXXXX.
constexpr long LONGEST_ESCAPE = 11;

} // namespace jflat

#endif
