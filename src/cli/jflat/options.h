// jflat's command line: the option scan and the whole program's run.
#ifndef JFLAT_OPTIONS_H
#define JFLAT_OPTIONS_H

#include <cstddef>

#include "jflat/flatten.h"

namespace jflat {

// The message that rejects a command line, to be written to standard error
// as its pieces one after the other: the usage line is "usage: ", the
// program's name and the options; a rejected separator argument has its
// own message, in one piece.
struct OptionMessage {
    const char* pieces[3];
    std::size_t lengths[3];
    int count;
};

// Sets settings from the arguments. Returns 0, or 3 with message set at the
// first bad one. The first character of every argument is never looked at,
// so options may be written without a dash; -F and -R take the whole next
// argument and choose the stripping writer.
int scan_options(int argc, char** argv, FlattenSettings& settings, OptionMessage& message);

struct BlockKeeper;

// The whole program: options, reading, outcome. Returns the exit status.
// Memory that it need not release before it exits goes to left_at_exit.
int run(int argc, char** argv, const BlockKeeper& left_at_exit);

} // namespace jflat

#endif
