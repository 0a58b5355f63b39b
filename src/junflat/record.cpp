/*
 * Cuts one record into path, type and value that point into the caller's bytes, and words the
 * faults that splitting or placing a record returns.
 */
#include "junflat/record.h"

#include "vectors/ahead.h"

namespace jflat {

const char* fault_reason(int fault) {
    switch (fault) {
    case FAULT_NOT_A_RECORD: return "not a record";
    case FAULT_UNKNOWN_TYPE: return "unknown type";
    case FAULT_BAD_ESCAPE: return "bad escape";
    case FAULT_BAD_VALUE: return "bad value";
    case FAULT_DOES_NOT_FIT: return "does not fit the open containers";
    case FAULT_OUT_OF_ORDER: return "records out of order";
    default: return "cannot allocate enough memory";
    }
}

int split_record(const char* bytes, std::size_t length, std::size_t known_plain, unsigned char field_separator,
                 Record& record) {
    // known_plain must not exceed length, or the subtraction wraps.
    std::size_t path_length =
        known_plain + find_stop_ahead(bytes + known_plain, length - known_plain, ByteStop(field_separator));
    if (path_length == length) return FAULT_NOT_A_RECORD;
    // The length test runs first, keeping the second separator's index inside the record; with
    // "=", ".a=n=12" has path_length 2, its type at 3 and a value of 7 - 2 - 3 = 2 bytes.
    if (length - path_length < 3 || static_cast<unsigned char>(bytes[path_length + 2]) != field_separator)
        return FAULT_NOT_A_RECORD;
    record.path = bytes;
    record.path_length = path_length;
    record.type = bytes[path_length + 1];
    record.value = bytes + path_length + 3;
    record.value_length = length - path_length - 3;
    // A bad value or type still leaves record filled in; the earlier faults leave it untouched.
    return check_value(record.type, record.value, record.value_length);
}

} // namespace jflat
