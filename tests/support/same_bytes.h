// Comparing large outputs in tests.
#ifndef JFLAT_TESTS_SAME_BYTES_H
#define JFLAT_TESTS_SAME_BYTES_H

#include <string>

#include <gtest/gtest.h>

namespace jflat_test {

// Large outputs are compared without gtest's line diff, which would take
// hours on them; the first differing offset says enough.
inline ::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure()
           << "output of " << actual.size() << " bytes, expected " << expected.size()
           << "; first difference at offset " << at << ": "
           << ::testing::PrintToString(actual.substr(at, 40)) << " instead of "
           << ::testing::PrintToString(expected.substr(at, 40));
}

} // namespace jflat_test

#endif
