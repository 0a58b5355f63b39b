// The option scan.
#include "cli/jflat/options.h"

#include <cstring>

#include "common/separator.h"

namespace jflat {

namespace {

// Keeps the pointer, not a copy, so the text must outlive the message.
int reject(OptionMessage& message, const char* text) {
    message.pieces[0] = text;
    message.lengths[0] = std::strlen(text);
    message.count = 1;
    return 3;
}

// "usage: <program_name> [-n] [-r] [-u] [-F fs] [-R rs]\n".
int usage(OptionMessage& message, const char* program_name) {
    // argv[0] may be missing altogether when the program is started with an
    // empty argument vector.
    const char* name = program_name ? program_name : "jflat";
    // Static because the message still points at these pieces after the return; sizeof less 1
    // leaves out the closing NUL.
    static const char before[] = "usage: ";
    static const char after[] = " [-n] [-r] [-u] [-F fs] [-R rs]\n";
    message.pieces[0] = before;
    message.lengths[0] = sizeof before - 1;
    message.pieces[1] = name;
    message.lengths[1] = std::strlen(name);
    message.pieces[2] = after;
    message.lengths[2] = sizeof after - 1;
    message.count = 3;
    return 3;
}

} // namespace

// Returns 0 to go on, or 3 with the message filled in. Settings changed before a rejected argument
// stay changed.
int scan_options(int argc, char** argv, FlattenSettings& settings, OptionMessage& message) {
    const char* program_name = argc > 0 ? argv[0] : nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // An empty argument has no second character: starting at argument + 1 would read past its
        // NUL.
        if (argument[0] == '\0') continue;
        // Letters may be grouped: "-nr" sets both show_index and raw_output.
        for (const char* c = argument + 1; *c; ++c) {
            if (*c == 'n') {
                settings.show_index = true;
            } else if (*c == 'r') {
                settings.raw_output = true;
            } else if (*c == 'u') {
                settings.flush_each_record = true;
            } else if (*c == 'l') {
                // Not in the usage line, which stays as it always was.
                settings.lines = true;
            } else if (*c == 'F' || *c == 'R') {
                if (i + 1 >= argc) return usage(message, program_name);
                // Moves i past the separator, so it is not scanned as options; argument and c
                // still point into the option itself.
                ByteArgument converted = convert_separator(argv[++i]);
                if (converted.error) return reject(message, converted.error);
                (*c == 'F' ? settings.field_separator : settings.record_separator) =
                    static_cast<unsigned char>(converted.value);
                // The escaping writer protects only TAB and LF, so giving either separator
                // switches to stripping, even when the byte given is the default.
                settings.text_writer = WRITE_STRIPPED;
                // Letters after F or R are dropped: "-nF" sets show_index first, while in "-Fn"
                // the n is not read.
                break;
            } else {
                return usage(message, program_name);
            }
        }
    }
    return 0;
}

} // namespace jflat
