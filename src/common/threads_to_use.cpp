/*
 * Lets the environment lower the count of usable CPUs, never raise it.
 */
#include "common/threads_to_use.h"

#include <cstdlib>

#include "platform/platform.h"

namespace jflat {

unsigned threads_to_use() {
    unsigned cpus = usable_cpus();
    const char* asked = std::getenv("JFLAT_THREADS");
    if (asked && *asked) {
        char* end;
        unsigned long n = std::strtoul(asked, &end, 10);
        // With 8 usable, "4" gives 4; "16", "0" and "4x" leave 8.
        if (*end == '\0' && n >= 1 && n < cpus) cpus = static_cast<unsigned>(n);
    }
    return cpus;
}

} // namespace jflat
