// Where the library's memory comes from: every block it uses, however
// large, goes through one Allocator, and is released before the call that
// took it returns.
#ifndef JFLAT_API_ALLOCATOR_H
#define JFLAT_API_ALLOCATOR_H

#include <cstddef>

#include "jflat/export.h"

namespace jflat {

// Both functions must return normally (noexcept, no unwinding through the
// library).
struct Allocator {
    // realloc's contract: returns the new block (block may be nullptr for a
    // new one), or nullptr with the old block kept.
    void* (*reallocate)(void* context, void* block, std::size_t size) noexcept;
    // free's contract; block is never nullptr.
    void (*release)(void* context, void* block) noexcept;
    void* context;
};

// The C library's realloc and free.
JFLAT_API const Allocator& default_allocator();

} // namespace jflat

#endif
