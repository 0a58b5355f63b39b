/*
 * Reads array indices of any length and keeps the digits of the long ones in one shared buffer,
 * used as a stack beside a stack of entries. Digits lose their leading zeros before they are
 * measured, stored or compared, so length alone can order two indices. An array's index must be
 * noted before a later one is checked against it.
 */
#include "junflat/long_indices.h"

#include <cstring>

#include "jflat/record_format.h"

namespace jflat {

namespace {

// The digits without their leading zeros.
void significant(const char*& digits, std::size_t& count) {
    // The last digit stays even if it is zero, so 000 becomes 0 and not an empty number.
    while (count > 1 && *digits == '0') {
        ++digits;
        --count;
    }
}

} // namespace

std::uint64_t long_index_value(const char* digits, std::size_t count) {
    significant(digits, count);
    // Nineteen digits reach at most 9999999999999999999, below 2^64 - 1, so the loop below cannot
    // overflow.
    if (count > LONG_INDEX_DIGITS) return LONG_INDEX;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + static_cast<unsigned>(digits[i] - '0');
    return value;
}

std::size_t long_index_step(const char* s, std::size_t left, bool& numbered, std::uint64_t& index) {
    std::size_t i = 1;
    while (i < left && static_cast<unsigned>(s[i] - '0') <= 9) ++i;
    if (i == left || s[i] != INDEX_CLOSE) return 0;
    numbered = true;
    index = long_index_value(s + 1, i - 1);
    return i + 1;
}

bool note_long_index(LongIndices& indices, std::size_t position, const char* digits, std::size_t count) {
    significant(digits, count);
    // Popping the entry at position itself makes the new index replace the old one.
    while (indices.count && indices.entries[indices.count - 1].position >= position) {
        --indices.count;
        indices.used -= indices.entries[indices.count].length;
    }
    if (!ensure_items(indices.entries, indices.capacity, indices.count + 1, *indices.allocator) ||
        ensure_capacity(indices.digits, indices.digits_capacity, indices.used, count, *indices.allocator) != 0)
        return false;
    std::memcpy(indices.digits + indices.used, digits, count);
    indices.used += count;
    indices.entries[indices.count++] = {position, count};
    return true;
}

bool long_index_in_order(const LongIndices& indices, std::size_t position, const char* digits, std::size_t count) {
    significant(digits, count);
    // Entries hold no offsets, so end walks back by their lengths: with lengths 20 and 22, the top
    // starts at 20, the other at 0.
    std::size_t end = indices.used;
    for (std::size_t i = indices.count; i-- > 0;) {
        const LongIndices::Entry& e = indices.entries[i];
        if (e.position == position) {
            // At equal length, byte order is numeric order; an equal index passes.
            if (count != e.length) return count > e.length;
            return std::memcmp(digits, indices.digits + end - e.length, count) >= 0;
        }
        end -= e.length;
    }
    return true; // not reached: an array kept at LONG_INDEX has its digits noted
}

void release_long_indices(LongIndices& indices) {
    const Allocator& allocator = *indices.allocator;
    allocator.release(allocator.context, indices.entries);
    allocator.release(allocator.context, indices.digits);
    // The reset clears the allocator too, so it is put back for reuse.
    indices = LongIndices{};
    indices.allocator = &allocator;
}

} // namespace jflat
