// The CPUs the programs read a large file on.
#ifndef JFLAT_COMMON_THREADS_TO_USE_H
#define JFLAT_COMMON_THREADS_TO_USE_H

namespace jflat {

// Those this process may use, or fewer where JFLAT_THREADS says so (a whole
// number from 1; anything else is ignored).
unsigned threads_to_use();

} // namespace jflat

#endif
