/*
 * Reads the command line into settings, returning 0 on success, or 3 with message holding the
 * usage or the separator's own error. Letters may share one dash, and settings change as they are
 * read, so those before a faulty argument stay changed.
 */
#include "junflat/options.h"

#include "common/separator.h"

namespace jflat {

const char JUNFLAT_USAGE[] = "usage: junflat [-c] [-u] [-F fs] [-R rs]\n";

namespace {

// -F or -R with its value; returns 0 or 3 as the scan does.
int take_separator(char letter, const char* text, UnflattenSettings& settings, const char*& message) {
    ByteArgument converted = convert_separator(text);
    if (converted.error) {
        message = converted.error;
        return 3;
    }
    (letter == 'F' ? settings.field_separator : settings.record_separator) =
        static_cast<unsigned char>(converted.value);
    // Either separator means the records came from the stripping writer.
    settings.escaped = false;
    return 0;
}

} // namespace

int scan_unflatten_options(int argc, char** argv, UnflattenSettings& settings, const char*& message) {
    message = JUNFLAT_USAGE;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // No operands are taken: a lone "-", an empty argument or anything after "--" ends in the
        // usage.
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
            } else if (*c == 'F' || *c == 'R') {
                // In "-cF:" the value is ":"; in "-cF" it is the whole next argument, even one
                // beginning with a dash.
                const char* value = c + 1;
                if (*value == '\0') {
                    if (i + 1 >= argc) return 3;
                    value = argv[++i];
                }
                if (take_separator(*c, value, settings, message)) return 3;
                // The value used up the rest of this argument, so no letters are left to read.
                break;
            } else {
                return 3;
            }
        }
    }
    return 0;
}

} // namespace jflat
