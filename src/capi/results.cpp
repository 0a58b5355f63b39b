/*
 * Folds the outcomes of flatten and unflatten runs into the single jflat_result enumeration that
 * the C interface returns, and gives those values their English sentences. The functions hold no
 * state: an entry point passes a finished run's outcome through one of the two mappings, and the
 * number it returns can later be handed to the message lookup. A value without a case of its own
 * falls to a default, so a new core result needs a case here or it is reported as something else.
 */
#include "capi/results.h"

namespace jflat {

// The fault is read only under FLATTEN_INVALID; for other results it plays no part.
jflat_result flatten_result(const FlattenOutcome& outcome) {
    switch (outcome.result) {
    case FLATTEN_OK: return JFLAT_OK;
    case FLATTEN_INVALID:
        switch (outcome.fault) {
        case FLATTEN_FAULT_TOO_DEEP: return JFLAT_TOO_DEEP;
        case FLATTEN_FAULT_NUMBER_TOO_LONG: return JFLAT_NUMBER_TOO_LONG;
        // The document was cut short by the source: its failure is the
        // news, not the JSON's.
        case FLATTEN_FAULT_SOURCE_FAILED: return JFLAT_READ_ERROR;
        default: return JFLAT_INVALID_JSON;
        }
    case FLATTEN_NO_MEMORY: return JFLAT_NO_MEMORY;
    case FLATTEN_READ_ERROR: return JFLAT_READ_ERROR;
    case FLATTEN_WRITE_ERROR: return JFLAT_WRITE_ERROR;
    case FLATTEN_BAD_ARGUMENT: return JFLAT_BAD_ARGUMENT;
    // Whatever is not listed above counts as a stop by the records callback.
    default: return JFLAT_STOPPED;
    }
}

jflat_result unflatten_result(int result) {
    switch (result) {
    case UNFLATTEN_OK: return JFLAT_OK;
    case UNFLATTEN_MALFORMED: return JFLAT_MALFORMED_RECORDS;
    case UNFLATTEN_NO_MEMORY: return JFLAT_NO_MEMORY;
    case UNFLATTEN_READ_ERROR: return JFLAT_READ_ERROR;
    default: return JFLAT_WRITE_ERROR;
    }
}

// Takes a plain int, so a number outside the enumeration still gets a sentence and never a null
// pointer. The strings are literals: callers must not free them.
const char* result_message(int result) {
    switch (result) {
    case JFLAT_OK: return "success";
    case JFLAT_INVALID_JSON: return "invalid JSON";
    case JFLAT_TOO_DEEP: return "more than 63 containers open at once";
    case JFLAT_NUMBER_TOO_LONG: return "a number longer than 127 characters";
    case JFLAT_NO_MEMORY: return "cannot allocate enough memory";
    case JFLAT_READ_ERROR: return "read error";
    case JFLAT_WRITE_ERROR: return "write error";
    case JFLAT_STOPPED: return "stopped by the records callback";
    case JFLAT_MALFORMED_RECORDS: return "a record cannot be turned back into JSON";
    case JFLAT_NULL_ARGUMENT: return "a required pointer or callback is NULL";
    case JFLAT_SAME_SEPARATORS: return "field and record separators are the same byte";
    case JFLAT_BAD_TEXT_WRITER: return "unknown text writer";
    case JFLAT_AMBIGUOUS_SEPARATOR: return "records with this separator could not be told apart";
    case JFLAT_BAD_SETTINGS_SIZE: return "settings of a size this library does not know";
    case JFLAT_BAD_ARGUMENT: return "an argument out of range";
    default: return "unknown result";
    }
}

} // namespace jflat
