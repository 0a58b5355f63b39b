// Records written to memory instead of standard output, for tests that call
// the output module directly.
#ifndef JFLAT_TESTS_CAPTURED_OUTPUT_H
#define JFLAT_TESTS_CAPTURED_OUTPUT_H

#include <cstddef>
#include <string>

#include "jflat/output.h"

namespace jflat_test {

// Everything the sink below has been handed since it was last cleared.
inline std::string captured;

// An output sink's write that keeps what it is handed in captured.
inline bool capture(void*, const char* bytes, std::size_t length) noexcept {
    captured.append(bytes, length);
    return true;
}
inline jflat::OutputSink capture_sink() { return {capture, nullptr}; }

} // namespace jflat_test

#endif
