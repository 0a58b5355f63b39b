#include "junflat/record.h"

#include <cstring>

namespace jflat {

namespace {

struct NumberBytes {
    bool first[256]; // a number's first byte
    bool any[256];   // any byte of a number
};

constexpr NumberBytes make_number_bytes() {
    NumberBytes t{};
    for (const char* c = "-0123456789"; *c; ++c) t.first[static_cast<unsigned char>(*c)] = true;
    for (const char* c = "0123456789+-.eE"; *c; ++c) t.any[static_cast<unsigned char>(*c)] = true;
    return t;
}

constexpr NumberBytes number_bytes = make_number_bytes();

bool is_number(const char* text, std::size_t length) {
    if (length == 0 || !number_bytes.first[static_cast<unsigned char>(text[0])]) return false;
    for (std::size_t i = 1; i < length; ++i)
        if (!number_bytes.any[static_cast<unsigned char>(text[i])]) return false;
    return true;
}

bool is_text(const char* value, std::size_t length, const char* text) {
    return length == std::strlen(text) && std::memcmp(value, text, length) == 0;
}

int check_value(const Record& r) {
    switch (r.type) {
    case 's': return RECORD_FINE;
    case 'n': return is_number(r.value, r.value_length) ? RECORD_FINE : FAULT_BAD_VALUE;
    case 'b':
        return is_text(r.value, r.value_length, "true") || is_text(r.value, r.value_length, "false")
                   ? RECORD_FINE
                   : FAULT_BAD_VALUE;
    case '?': return is_text(r.value, r.value_length, "null") ? RECORD_FINE : FAULT_BAD_VALUE;
    case 'o':
    case 'a': return r.value_length == 0 ? RECORD_FINE : FAULT_BAD_VALUE;
    default: return FAULT_UNKNOWN_TYPE;
    }
}

} // namespace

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

int split_record(const char* bytes, std::size_t length, unsigned char field_separator, Record& record) {
    const void* separator = std::memchr(bytes, field_separator, length);
    if (!separator) return FAULT_NOT_A_RECORD;
    std::size_t path_length = static_cast<std::size_t>(static_cast<const char*>(separator) - bytes);
    if (length - path_length < 3 || static_cast<unsigned char>(bytes[path_length + 2]) != field_separator)
        return FAULT_NOT_A_RECORD;
    record.path = bytes;
    record.path_length = path_length;
    record.type = bytes[path_length + 1];
    record.value = bytes + path_length + 3;
    record.value_length = length - path_length - 3;
    return check_value(record);
}

} // namespace jflat
