// The option scan, and separator arguments that end the program when they
// are rejected.
#include "cli/options.h"

#include <cstdlib>
#include <cstring>

#include "output/output.h"
#include "platform/platform.h"

namespace jflat {

namespace {

[[noreturn]] void fail_argument(const char* message) {
    write_message(message);
    std::exit(3);
}

int exit_unless_valid(ByteArgument converted) {
    if (converted.error) fail_argument(converted.error);
    return converted.value;
}

char* append(char* to, const char* text, std::size_t length) {
    std::memcpy(to, text, length);
    return to + length;
}

} // namespace

int parse_separator(const char* text) { return exit_unless_valid(convert_separator(text)); }

int parse_byte_number(const char* text, int base) {
    return exit_unless_valid(convert_byte_number(text, base));
}

void usage(const char* program_name) {
    // argv[0] may be missing altogether when the program is started with an
    // empty argument vector.
    const char* name = program_name ? program_name : "jflat";
    static const char before[] = "usage: ";
    static const char after[] = " [-n] [-r] [-u] [-F fs] [-R rs]\n";
    std::size_t name_length = std::strlen(name);
    // The line goes out in one write, like every other message; only a name
    // too long for the buffer makes it three.
    char line[1024];
    if (name_length < sizeof line - sizeof before - sizeof after) {
        char* end = append(line, before, sizeof before - 1);
        end = append(end, name, name_length);
        end = append(end, after, sizeof after - 1);
        write_message(line, static_cast<std::size_t>(end - line));
    } else {
        write_message(before, sizeof before - 1);
        write_message(name, name_length);
        write_message(after, sizeof after - 1);
    }
    std::exit(3);
}

// The first character of every argument is never looked at, so options
// may be written without a dash; -F and -R take the whole next argument.
void scan_options(int argc, char** argv) {
    text_writer = write_escaped;
    const char* program_name = argc > 0 ? argv[0] : nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] == '\0') continue;
        for (const char* c = argument + 1; *c; ++c) {
            if (*c == 'n') {
                show_index = true;
            } else if (*c == 'r') {
                raw_output = true;
            } else if (*c == 'u') {
                flush_each_record = true;
            } else if (*c == 'F' || *c == 'R') {
                if (i + 1 >= argc) usage(program_name);
                int separator = parse_separator(argv[++i]);
                (*c == 'F' ? field_separator : record_separator) = separator;
                text_writer = write_stripped;
                break;
            } else {
                usage(program_name);
            }
        }
    }
}

} // namespace jflat
