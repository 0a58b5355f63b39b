// junflat's command line: junflat [-c] [-u] [-F fs] [-R rs], and -l, the
// records of JSON Lines back to JSON Lines, which the usage line leaves
// out.
#ifndef JFLAT_JUNFLAT_OPTIONS_H
#define JFLAT_JUNFLAT_OPTIONS_H

#include "jflat/unflatten.h"

namespace jflat {

extern const char JUNFLAT_USAGE[]; // "usage: junflat [-c] [-u] [-F fs] [-R rs]\n"

// Where the scan composes a message that names a byte.
struct MessageRoom {
    char text[96];
};

// Sets settings from the arguments. Returns 0, or 3 with message set to
// what to write on standard error: the usage line, the separator
// conversion's own message for a bad -F or -R value, or why the separators
// cannot be told apart in jflat's records ("junflat: field separator '.':
// paths hold this byte", composed in room): each as it is read, and the
// two alike once the arguments are read. Options begin with "-" and may be
// grouped; -F and -R take the rest of their argument, or the next one if
// that is empty; "--" ends the options. No operand is taken: any other
// argument is a usage error.
int scan_unflatten_options(int argc, char** argv, UnflattenSettings& settings, const char*& message,
                           MessageRoom& room);

} // namespace jflat

#endif
