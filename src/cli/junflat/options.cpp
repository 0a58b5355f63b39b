#include "cli/junflat/options.h"

#include <cstdio>
#include <cstring>

#include "common/separator.h"
#include "jflat/record_format.h"

namespace jflat {

const char JUNFLAT_USAGE[] = "usage: junflat [-c] [-u] [-F fs] [-R rs]\n";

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

// The byte in a message: as itself where it is printable, in the escape
// the separator arguments take otherwise.
void name_byte(char* out, std::size_t size, unsigned char byte) {
    if (byte == '\t') std::snprintf(out, size, "\\t");
    else if (byte == '\n') std::snprintf(out, size, "\\n");
    else if (byte == '\r') std::snprintf(out, size, "\\r");
    else if (byte >= 0x20 && byte < 0x7f) std::snprintf(out, size, "%c", byte);
    else std::snprintf(out, size, "\\x%02x", byte);
}

// -F or -R with its value; returns 0, or 3 with message set (composed in
// room if it names the byte) as the scan does.
int take_separator(char letter, const char* text, UnflattenSettings& settings, const char*& message,
                   MessageRoom& room) {
    ByteArgument converted = convert_separator(text);
    if (converted.error) {
        message = converted.error;
        return 3;
    }
    const unsigned char byte = static_cast<unsigned char>(converted.value);
    if (const char* fault = separator_fault(byte, letter == 'R')) {
        char name[8];
        name_byte(name, sizeof name, byte);
        std::snprintf(room.text, sizeof room.text, "junflat: %s separator '%s': %s\n",
                      letter == 'F' ? "field" : "record", name, fault);
        message = room.text;
        return 3;
    }
    (letter == 'F' ? settings.field_separator : settings.record_separator) = byte;
    // Either separator means the records came from the stripping writer.
    settings.escaped = false;
    return 0;
}

} // namespace

int scan_unflatten_options(int argc, char** argv, UnflattenSettings& settings, const char*& message,
                           MessageRoom& room) {
    message = JUNFLAT_USAGE;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (options_ended || argument[0] != '-' || argument[1] == '\0') return 3;
        if (argument[1] == '-' && argument[2] == '\0') {
            options_ended = true;
            continue;
        }
        for (const char* c = argument + 1; *c; ++c) {
            if (*c == 'c') {
                settings.compact = true;
            } else if (*c == 'u') {
                settings.flush_each_record = true;
            } else if (*c == 'l') {
                settings.lines = true;
            } else if (*c == 'F' || *c == 'R') {
                const char* value = c + 1;
                if (*value == '\0') {
                    if (i + 1 >= argc) return 3;
                    value = argv[++i];
                }
                if (take_separator(*c, value, settings, message, room)) return 3;
                break;
            } else {
                return 3;
            }
        }
    }
    // The separators as the last -F and -R left them, or their defaults.
    if (settings.field_separator == settings.record_separator) {
        char name[8];
        name_byte(name, sizeof name, settings.field_separator);
        std::snprintf(room.text, sizeof room.text, "junflat: field and record separators are both '%s'\n", name);
        message = room.text;
        return 3;
    }
    return 0;
}

} // namespace jflat
