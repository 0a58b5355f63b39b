// Separator arguments: the conversion of a -F or -R text to a byte value,
// shared by both programs so that they read separators alike and reject them
// with the same messages; and which separators records can be cut apart
// by, for junflat and the library's unflattener alike.
#ifndef JFLAT_COMMON_SEPARATOR_H
#define JFLAT_COMMON_SEPARATOR_H

namespace jflat {

// A converted separator or number argument: value 0 to 255, or the message
// (with its newline) that rejects the argument.
struct ByteArgument {
    int value;
    const char* error; // nullptr when value is valid
};

// The conversions themselves, without exiting; the tables they follow are
// documented in the README.
ByteArgument convert_separator(const char* text);
ByteArgument convert_byte_number(const char* text, int base);

// Why records with byte as a separator could not be cut apart again, as
// junflat words it (without a newline), or nullptr if they can: record
// for the record separator, else the field separator.
const char* separator_fault(unsigned char byte, bool record);

} // namespace jflat

#endif
