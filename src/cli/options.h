// jflat's command line: the option scan and the whole program's run.
#ifndef JFLAT_OPTIONS_H
#define JFLAT_OPTIONS_H

#include "common/separator.h"

namespace jflat {

// The conversions of common/separator.h, but a rejected argument writes its message to standard error
// and exits with status 3.
int parse_separator(const char* text);
int parse_byte_number(const char* text, int base);

// "usage: <program_name> [-n] [-r] [-u] [-F fs] [-R rs]\n" and status 3.
[[noreturn]] void usage(const char* program_name);

// Sets the output settings from the arguments; exits with status 3 on the
// first bad one.
void scan_options(int argc, char** argv);

// The whole program: options, reading, outcome. Returns the exit status.
int run(int argc, char** argv);

} // namespace jflat

#endif
