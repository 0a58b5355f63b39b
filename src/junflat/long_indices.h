// The indices too long for 64 bits, of the open arrays whose last element
// had one.
//
// Indices only order the elements, and a path may give any number of
// digits. Up to LONG_INDEX_DIGITS significant digits an index is kept as
// its value in the array's container; a longer one is kept there as
// LONG_INDEX, which is above every such value, and its digits here, so that
// two long indices are compared exactly too.
//
// An array takes a new element only once every container inside it has
// closed, so the arrays that hold one lie in stack order: noting an index
// for the array at a position drops what was noted for it and for the
// positions below it, and the digits form a stack too. Memory is the
// digits of the open arrays' last indices.
#ifndef JFLAT_JUNFLAT_LONG_INDICES_H
#define JFLAT_JUNFLAT_LONG_INDICES_H

#include <cstddef>
#include <cstdint>

#include "common/allocator.h"

namespace jflat {

// The most significant digits an index may have to be kept as its value:
// every such value is below LONG_INDEX.
constexpr std::size_t LONG_INDEX_DIGITS = 19;
constexpr std::uint64_t LONG_INDEX = UINT64_MAX;

// The value of an index of count digits at digits, past LONG_INDEX_DIGITS
// of them: as small a value with leading zeros, else LONG_INDEX.
std::uint64_t long_index_value(const char* digits, std::size_t count);

// index_step (path_rules.h) for a step at s of more digits than
// LONG_INDEX_DIGITS, or one that may be: the length of the step, or 0 if s
// does not begin one; numbered and index set if it does.
std::size_t long_index_step(const char* s, std::size_t left, bool& numbered, std::uint64_t& index);

struct LongIndices {
    struct Entry {
        std::size_t position; // of the array in the container stack
        std::size_t length;   // of its digits, which follow those of the entry before
    };
    const Allocator* allocator = nullptr;
    Entry* entries = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    char* digits = nullptr;
    std::size_t used = 0;
    std::size_t digits_capacity = 0;
};

// The array at position has taken an element of the long index of count
// digits at digits. Returns false only if memory ran out.
bool note_long_index(LongIndices& indices, std::size_t position, const char* digits, std::size_t count);

// Whether the long index of count digits at digits is not below the one
// noted last for the array at position.
bool long_index_in_order(const LongIndices& indices, std::size_t position, const char* digits, std::size_t count);

void release_long_indices(LongIndices& indices);

} // namespace jflat

#endif
