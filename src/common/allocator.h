// The allocation seam (jflat/allocator.h) that every heap block of both
// programs goes through, so that tests can refuse any one allocation, and
// the one rule by which buffers and arrays grow.
#ifndef JFLAT_COMMON_ALLOCATOR_H
#define JFLAT_COMMON_ALLOCATOR_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "jflat/allocator.h"

namespace jflat {

// The smallest capacity a block is given, in bytes; it then doubles. The
// reader's names and long strings live in such blocks, which handlers read
// ahead by whole vectors (handoff.h).
constexpr std::size_t MINIMUM_CAPACITY = 64;

// Texts (names, strings, records) are limited to 2 GiB so that their sizes
// stay meaningful on every platform the programs are built for.
constexpr std::size_t TEXT_CAPACITY_LIMIT = std::size_t(1) << 31;

// The growth rule: makes the block of capacity bytes hold at least needed
// bytes. Capacity grows to max(capacity, MINIMUM_CAPACITY), doubled until it
// exceeds needed; a need of limit or more fails, as does a failed
// reallocation. On failure block and capacity are unchanged. Returns false
// on failure.
bool grow_block(void*& block, std::size_t& capacity, std::size_t needed, std::size_t limit,
                const Allocator& allocator);

// Makes buffer hold at least used+extra bytes, by the growth rule with the
// text limit of 2^31 bytes; a size overflow fails too (errno = ENOMEM).
// Returns 0 on success, -1 on failure.
int ensure_capacity(char*& buffer, std::size_t& capacity, std::size_t used, std::size_t extra,
                    const Allocator& allocator = default_allocator());

// Makes the array at items hold at least needed elements, by the growth
// rule on their bytes (capacity counts elements). Returns false, with items
// and capacity unchanged, if the size overflows or the allocator refuses.
template <typename T>
inline bool ensure_items(T*& items, std::size_t& capacity, std::size_t needed, const Allocator& allocator) {
    if (needed <= capacity) return true;
    if (needed > SIZE_MAX / 2 / sizeof(T)) return false;
    void* block = items;
    std::size_t bytes = capacity * sizeof(T);
    if (!grow_block(block, bytes, needed * sizeof(T), SIZE_MAX / 2, allocator)) return false;
    items = static_cast<T*>(block);
    capacity = bytes / sizeof(T);
    return true;
}

// A T constructed in a block of its own from allocator, or nullptr if the
// allocator refuses; the large state of each call lives in such blocks
// rather than on a stack that may be small.
template <typename T, typename... Arguments> T* create(const Allocator& allocator, Arguments&&... arguments) {
    void* block = allocator.reallocate(allocator.context, nullptr, sizeof(T));
    return block ? new (block) T(static_cast<Arguments&&>(arguments)...) : nullptr;
}

template <typename T> void destroy(const Allocator& allocator, T* object) {
    object->~T();
    allocator.release(allocator.context, object);
}

} // namespace jflat

#endif
