// Records written to memory instead of standard output, for tests that call
// the output module directly.
#ifndef JFLAT_TESTS_CAPTURED_OUTPUT_H
#define JFLAT_TESTS_CAPTURED_OUTPUT_H

#include <cstddef>
#include <string>

namespace jflat_test {

// Everything the sink below has been handed since it was last cleared.
inline std::string captured;

// An OutputSink that keeps what it is handed in captured.
inline bool capture(const char* bytes, std::size_t length) {
    captured.append(bytes, length);
    return true;
}

} // namespace jflat_test

#endif
