// Growing an array through the allocation seam, so that every allocation of
// junflat can be refused in a test and ends in a clean status, not a crash.
#ifndef JFLAT_JUNFLAT_GROWTH_H
#define JFLAT_JUNFLAT_GROWTH_H

#include <cstddef>

#include "reader/reader.h"

namespace jflat {

// Makes the array at items hold at least needed elements of the given size:
// capacity doubles (from at least 16) until it does. Returns false, with
// items and capacity unchanged, if the size overflows or the allocator
// refuses.
bool grow_array(void*& items, std::size_t& capacity, std::size_t needed, std::size_t element_size,
                const Allocator& allocator);

template <typename T>
inline bool ensure_items(T*& items, std::size_t& capacity, std::size_t needed, const Allocator& allocator) {
    if (needed <= capacity) return true;
    void* block = items;
    if (!grow_array(block, capacity, needed, sizeof(T), allocator)) return false;
    items = static_cast<T*>(block);
    return true;
}

} // namespace jflat

#endif
