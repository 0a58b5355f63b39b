// An allocator that keeps the large blocks it hands out when they are
// released, for the next request of that size or less: each piece of a
// reading on several threads takes a reader and a record writer of some
// hundred KiB, and taking them anew from the system each time maps and
// unmaps memory, which stops every other thread's page faults meanwhile.
// Used by one thread at a time.
#ifndef JFLAT_PARALLEL_KEPT_BLOCKS_H
#define JFLAT_PARALLEL_KEPT_BLOCKS_H

#include <cstddef>

#include "common/allocator.h"

namespace jflat {

class KeptBlocks {
public:
    explicit KeptBlocks(const Allocator& base) : base_(base) {}
    ~KeptBlocks();
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;

    // Smaller blocks, and those beyond the slots, go to base as they are.
    static constexpr std::size_t SMALLEST_KEPT = 32u << 10;
    static constexpr int SLOTS = 4;

    Allocator allocator() { return {reallocate, release, this}; }

    // Takes a block of size now into a slot of its own, for the first
    // request of that size or less; false if refused or no slot is left.
    bool keep(std::size_t size);

private:
    struct Slot {
        void* block = nullptr;
        std::size_t size = 0;
        bool in_use = false;
    };
    static void* reallocate(void* context, void* block, std::size_t size);
    static void release(void* context, void* block);
    Slot* slot_of(void* block);

    const Allocator& base_;
    Slot slots_[SLOTS];
};

} // namespace jflat

#endif
