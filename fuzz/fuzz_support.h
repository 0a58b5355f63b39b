// What the fuzz targets share: how an invariant fails, the sink that
// collects their output, and the read sizes an input can choose.
#ifndef JFLAT_FUZZ_SUPPORT_H
#define JFLAT_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace jflat_fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Everything the sink below has been handed since it was last cleared.
inline std::string sink_bytes;

inline bool collect(void*, const char* bytes, std::size_t length) {
    sink_bytes.append(bytes, length);
    return true;
}

inline constexpr std::size_t read_sizes[8] = {0, 1, 2, 3, 5, 8, 64, 4096};

} // namespace jflat_fuzz

#endif
