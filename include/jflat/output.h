// Where the output goes: an OutputSink.
#ifndef JFLAT_API_OUTPUT_H
#define JFLAT_API_OUTPUT_H

#include <cstddef>

namespace jflat {

// write() takes all length bytes and returns false on a write error, after
// which it is not called again. The library hands it large blocks, or what
// it holds at the end of each record under flush_each_record; never an
// empty one. It must return normally (noexcept, no unwinding through the
// library).
struct OutputSink {
    bool (*write)(void* context, const char* bytes, std::size_t length) noexcept;
    void* context;
};

} // namespace jflat

#endif
