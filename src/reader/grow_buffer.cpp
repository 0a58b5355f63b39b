// ensure_capacity and the default allocator.
#include <cerrno>
#include <cstdlib>

#include "reader/reader.h"

namespace jflat {

namespace {

void* c_reallocate(void*, void* block, std::size_t size) { return std::realloc(block, size); }
void c_release(void*, void* block) { std::free(block); }

const Allocator c_allocator = {c_reallocate, c_release, nullptr};

// Strings and names are limited to 2 GiB so that the sizes stay meaningful
// on every platform the program is built for.
constexpr std::size_t CAPACITY_LIMIT = std::size_t(1) << 31;
// MINIMUM_CAPACITY, the smallest capacity, is in handoff.h: handlers read
// names and long strings ahead by it.

} // namespace

const Allocator& default_allocator() { return c_allocator; }

int ensure_capacity(char*& buffer, std::size_t& capacity, std::size_t used, std::size_t extra,
                    const Allocator& allocator) {
    std::size_t needed = used + extra;
    if (needed < used) {
        errno = ENOMEM;
        return -1;
    }
    if (needed <= capacity) return 0;
    if (needed >= CAPACITY_LIMIT) return -1;
    std::size_t grown = capacity > MINIMUM_CAPACITY ? capacity : MINIMUM_CAPACITY;
    while (grown <= needed) grown *= 2;
    void* block = allocator.reallocate(allocator.context, buffer, grown);
    if (!block) return -1;
    buffer = static_cast<char*>(block);
    capacity = grown;
    return 0;
}

} // namespace jflat
