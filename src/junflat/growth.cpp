/*
 * Settles the new capacity in full before the one reallocate call, and stores the block and
 * capacity only once that has succeeded.
 */
#include "junflat/growth.h"

#include <cstdint>

namespace jflat {

bool grow_array(void*& items, std::size_t& capacity, std::size_t needed, std::size_t element_size,
                const Allocator& allocator) {
    // With capacity 0 and 100 needed: 16, 32, 64, 128.
    std::size_t grown = capacity < 16 ? 16 : capacity;
    while (grown < needed) {
        if (grown > SIZE_MAX / 2) return false;
        grown *= 2;
    }
    if (grown > SIZE_MAX / element_size) return false;
    void* block = allocator.reallocate(allocator.context, items, grown * element_size);
    if (!block) return false;
    items = block;
    capacity = grown;
    return true;
}

} // namespace jflat
