// junflat as a program: options, one pass over standard input, the outcome.
#ifndef JFLAT_JUNFLAT_RUN_H
#define JFLAT_JUNFLAT_RUN_H

namespace jflat {

// Returns the exit status: 0 when every record became JSON and was written,
// 1 for a malformed record, 2 for a read or write error or exhausted
// memory, 3 for a bad argument.
int run_junflat(int argc, char** argv);

} // namespace jflat

#endif
