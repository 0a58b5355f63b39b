// What the fuzz targets share: how an invariant fails, the sink that
// collects their output, and the read sizes an input can choose.
#ifndef JFLAT_FUZZ_SUPPORT_H
#define JFLAT_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jflat/input.h"
#include "jflat/output.h"

namespace jflat_fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

// A sink that appends what it is handed to a string.
inline bool collect(void* bytes_so_far, const char* bytes, std::size_t length) {
    static_cast<std::string*>(bytes_so_far)->append(bytes, length);
    return true;
}
inline jflat::OutputSink collector(std::string& bytes) { return {collect, &bytes}; }

// The input as a source, handed over chunk bytes per read (0: as many as
// fit).
inline jflat::MemorySource memory_of(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    jflat::MemorySource memory;
    memory.data = data;
    memory.size = size;
    memory.chunk = chunk;
    return memory;
}

inline constexpr std::size_t read_sizes[8] = {0, 1, 2, 3, 5, 8, 64, 4096};

} // namespace jflat_fuzz

#endif
