// Scans of texts that can be read a whole vector past their end, as
// junflat's records and paths can: each step loads a vector without asking
// how much of the text is left, and a hit past the end counts as none.
#ifndef JFLAT_VECTORS_AHEAD_H
#define JFLAT_VECTORS_AHEAD_H

#include <cstddef>

#include "vectors/vectors.h"

namespace jflat {

// Stop sets (plain_runs.h) of one byte, and of either of two.
struct ByteStop {
    vectors::ByteVector byte;
    explicit ByteStop(unsigned char c) : byte(vectors::ByteVector::splat(c)) {}
    vectors::ByteMask in(vectors::ByteVector v) const { return matched(equal(v, byte)); }
};

struct EitherByteStop {
    vectors::ByteVector first, second;
    EitherByteStop(unsigned char a, unsigned char b)
        : first(vectors::ByteVector::splat(a)), second(vectors::ByteVector::splat(b)) {}
    vectors::ByteMask in(vectors::ByteVector v) const { return matched(equal(v, first) | equal(v, second)); }
};

// How many of the first n bytes of a and b are the same. Mostly all of
// them: the last vector then gives n by a branch alone, whatever the bytes
// past n, rather than by counting where they differ.
inline std::size_t common_prefix_ahead(const char* a, const char* b, std::size_t n) {
    using vectors::ByteVector;
    for (std::size_t i = 0; i < n; i += VECTOR_BYTES) {
        vectors::ByteMask differ = unmatched(equal(ByteVector::load(a + i), ByteVector::load(b + i)));
        std::size_t left = n - i;
        if (left <= VECTOR_BYTES) return differ.any_before(static_cast<unsigned>(left)) ? i + differ.first() : n;
        if (differ.any()) return i + differ.first();
    }
    return n;
}

// The position of the first byte in stops among the n at s, or n.
template <class Stops> inline std::size_t find_stop_ahead(const char* s, std::size_t n, const Stops& stops) {
    for (std::size_t i = 0; i < n; i += VECTOR_BYTES) {
        vectors::ByteMask found = stops.in(vectors::ByteVector::load(s + i));
        if (found.any()) {
            std::size_t at = i + found.first();
            return at < n ? at : n;
        }
    }
    return n;
}

} // namespace jflat

#endif
