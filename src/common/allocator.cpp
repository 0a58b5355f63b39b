// The default allocator and the growth rule.
#include "common/allocator.h"

#include <cerrno>
#include <cstdlib>

namespace jflat {

namespace {

// realloc allocates when block is null, so this serves both first allocation and growth.
void* c_reallocate(void*, void* block, std::size_t size) noexcept { return std::realloc(block, size); }
void c_release(void*, void* block) noexcept { std::free(block); }

const Allocator c_allocator = {c_reallocate, c_release, nullptr};

} // namespace

const Allocator& default_allocator() { return c_allocator; }

bool grow_block(void*& block, std::size_t& capacity, std::size_t needed, std::size_t limit,
                const Allocator& allocator) {
    if (needed <= capacity) return true;
    if (needed >= limit) return false;
    // Doubling stops strictly above needed: from capacity 64, a need of 100 gives 128, but a need
    // of 128 gives 256.
    std::size_t grown = capacity > MINIMUM_CAPACITY ? capacity : MINIMUM_CAPACITY;
    while (grown <= needed) grown *= 2;
    void* fresh = allocator.reallocate(allocator.context, block, grown);
    if (!fresh) return false;
    block = fresh;
    capacity = grown;
    return true;
}

int ensure_capacity(char*& buffer, std::size_t& capacity, std::size_t used, std::size_t extra,
                    const Allocator& allocator) {
    std::size_t needed = used + extra;
    // Unsigned addition wraps, so a sum below used means overflow; unchecked, the small result
    // could pass as already fitting.
    if (needed < used) {
        errno = ENOMEM;
        return -1;
    }
    // Growth works on a copy of the pointer, and buffer is assigned only on success, so after a
    // failure it still points at the old block.
    void* block = buffer;
    if (!grow_block(block, capacity, needed, TEXT_CAPACITY_LIMIT, allocator)) return -1;
    buffer = static_cast<char*>(block);
    return 0;
}

} // namespace jflat
