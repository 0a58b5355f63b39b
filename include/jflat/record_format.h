// The record format: the letters and bytes that flatten writes as they are,
// whatever the settings, and that unflatten reads back. Names and string
// values pass through the text writer; everything else in a record is one
// of these, or a separator.
#ifndef JFLAT_API_RECORD_FORMAT_H
#define JFLAT_API_RECORD_FORMAT_H

namespace jflat {

// The type field: one letter per kind of value.
enum NodeType : int {
    TYPE_OBJECT = 'o',
    TYPE_ARRAY = 'a',
    TYPE_STRING = 's',
    TYPE_NUMBER = 'n',
    TYPE_BOOLEAN = 'b', // true or false
    TYPE_NULL = '?',
};

constexpr bool is_node_type(int letter) {
    return letter == TYPE_OBJECT || letter == TYPE_ARRAY || letter == TYPE_STRING || letter == TYPE_NUMBER ||
           letter == TYPE_BOOLEAN || letter == TYPE_NULL;
}

// The steps of a path: MEMBER_STEP before each member name, and for each
// array element INDEX_OPEN, its index in decimal digits (with show_index;
// none otherwise) and INDEX_CLOSE.
constexpr char MEMBER_STEP = '.';
constexpr char INDEX_OPEN = '[';
constexpr char INDEX_CLOSE = ']';

constexpr bool is_index_digit(int c) { return c >= '0' && c <= '9'; }

// The values of the types other than strings, as the document has them:
// a number is its text as read, one of NUMBER_FIRST_BYTES and then any of
// NUMBER_BYTES; true, false and null are these words; an object or array
// has an empty value.
inline constexpr char NUMBER_FIRST_BYTES[] = "-0123456789";
inline constexpr char NUMBER_BYTES[] = "0123456789+-.eE";
inline constexpr char TRUE_TEXT[] = "true";
inline constexpr char FALSE_TEXT[] = "false";
inline constexpr char NULL_TEXT[] = "null";

} // namespace jflat

#endif
