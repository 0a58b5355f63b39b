// One record as junflat reads it, and the faults that make a record
// malformed.
#ifndef JFLAT_JUNFLAT_RECORD_H
#define JFLAT_JUNFLAT_RECORD_H

#include <cstddef>

namespace jflat {

// path FS type FS value: the path ends at the first field separator, the
// type is the one letter after it, the value all that follows the second.
struct Record {
    const char* path;
    std::size_t path_length;
    char type; // o a s n b ?
    const char* value;
    std::size_t value_length;
};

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

// Splits bytes (a record without its separator) into its fields and checks
// the value against the type: a number is a minus or a digit and then
// number characters (digits, + - . e E), b is true or false, ? is null, o
// and a are empty, a string is anything. Returns RECORD_FINE or a fault.
int split_record(const char* bytes, std::size_t length, unsigned char field_separator, Record& record);

} // namespace jflat

#endif
