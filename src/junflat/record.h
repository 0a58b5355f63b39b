// One record as junflat reads it, and the faults that make a record
// malformed.
#ifndef JFLAT_JUNFLAT_RECORD_H
#define JFLAT_JUNFLAT_RECORD_H

#include <cstddef>
#include <cstring>

#include "jflat/flatten.h"

namespace jflat {

// path FS type FS value: the path ends at the first field separator, the
// type is the one letter after it, the value all that follows the second.
// The fields of a record as the library hands them to its callers too.
using Record = RecordView;

// Why a record cannot be turned into JSON. Each but the last is reported as
// "line N: <reason>".
enum RecordFault : int {
    RECORD_FINE = 0,
    FAULT_NOT_A_RECORD,
    FAULT_UNKNOWN_TYPE,
    FAULT_BAD_ESCAPE,
    FAULT_BAD_VALUE,
    FAULT_DOES_NOT_FIT,
    FAULT_OUT_OF_ORDER,
    FAULT_NO_MEMORY,
};

// The reason a fault gives in its message, without a newline.
const char* fault_reason(int fault);

// Whether a value fits its type, as jflat writes them (record_format.h): a
// number is one of NUMBER_FIRST_BYTES and then NUMBER_BYTES, a boolean true
// or false, null null, an object or array empty, a string anything.
// Returns RECORD_FINE or a fault.
inline int check_value(char type, const char* value, std::size_t length);

// Splits bytes (a record without its separator, readable for a vector past
// its end) into its fields and checks the value against the type. The
// first known_plain bytes are known to hold no field separator. Returns
// RECORD_FINE or a fault.
int split_record(const char* bytes, std::size_t length, std::size_t known_plain, unsigned char field_separator,
                 Record& record);

struct NumberBytes {
    bool first[256]; // NUMBER_FIRST_BYTES
    bool other[256]; // NUMBER_BYTES
};

constexpr NumberBytes make_number_bytes() {
    NumberBytes t{};
    for (const char* c = NUMBER_FIRST_BYTES; *c; ++c) t.first[static_cast<unsigned char>(*c)] = true;
    for (const char* c = NUMBER_BYTES; *c; ++c) t.other[static_cast<unsigned char>(*c)] = true;
    return t;
}

inline constexpr NumberBytes number_bytes = make_number_bytes();

inline bool is_number(const char* text, std::size_t length) {
    if (length == 0 || !number_bytes.first[static_cast<unsigned char>(text[0])]) return false;
    for (std::size_t i = 1; i < length; ++i)
        if (!number_bytes.other[static_cast<unsigned char>(text[i])]) return false;
    return true;
}

// Whether the value is word, a string constant.
template <std::size_t SIZE>
inline bool is_word(const char* value, std::size_t length, const char (&word)[SIZE]) {
    return length == SIZE - 1 && std::memcmp(value, word, length) == 0;
}

inline int check_value(char type, const char* value, std::size_t length) {
    switch (type) {
    case TYPE_STRING: return RECORD_FINE;
    case TYPE_NUMBER: return is_number(value, length) ? RECORD_FINE : FAULT_BAD_VALUE;
    case TYPE_BOOLEAN:
        return is_word(value, length, TRUE_TEXT) || is_word(value, length, FALSE_TEXT) ? RECORD_FINE : FAULT_BAD_VALUE;
    case TYPE_NULL: return is_word(value, length, NULL_TEXT) ? RECORD_FINE : FAULT_BAD_VALUE;
    case TYPE_OBJECT:
    case TYPE_ARRAY: return length == 0 ? RECORD_FINE : FAULT_BAD_VALUE;
    default: return FAULT_UNKNOWN_TYPE;
    }
}

} // namespace jflat

#endif
