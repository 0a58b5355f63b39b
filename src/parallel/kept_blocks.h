// An allocator that keeps the large blocks it hands out when they are
// released, for the next request of that size or less: each piece of a
// reading on several threads takes a reader and a record writer of some
// hundred KiB, and taking them anew from the system each time maps and
// unmaps memory, which stops every other thread's page faults meanwhile.
//
// Small blocks (a reader's names, its strings) come from a region taken
// ahead, one after the other, and the region is used again from its start
// once every block cut from it is released, as happens at the end of each
// piece. So a thread of the reading takes nothing from the C library's
// allocator either: its first request there would make an allocation
// arena of its own, mapping memory while the others' page faults wait,
// on the path every other thread waits on when it is the thread settling
// the first round. A request that does not fit the region goes to the
// allocator below.
// Used by one thread at a time.
#ifndef JFLAT_PARALLEL_KEPT_BLOCKS_H
#define JFLAT_PARALLEL_KEPT_BLOCKS_H

#include <cstddef>

#include "common/allocator.h"

namespace jflat {

// The region of small blocks the reading on several threads gives each
// of its readers: names and short strings fit it many times over.
constexpr std::size_t SMALL_BLOCKS_AHEAD = 16u << 10;

class KeptBlocks {
public:
    // slots: how many large blocks it keeps, up to MAX_SLOTS.
    explicit KeptBlocks(const Allocator& base, int slots = SLOTS)
        : base_(base), slot_count_(slots < MAX_SLOTS ? slots : MAX_SLOTS) {}
    ~KeptBlocks();
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;

    // Smaller blocks, and those beyond the slots, go to base as they are.
    static constexpr std::size_t SMALLEST_KEPT = 32u << 10;
    static constexpr int SLOTS = 4;
    static constexpr int MAX_SLOTS = 8;

    Allocator allocator() { return {reallocate, release, this}; }

    // Takes a block of size now into a slot of its own, for a request of
    // that size or less (each is given the smallest free block that holds
    // it); false if refused or no slot is left.
    bool keep(std::size_t size);
    // Takes the region of small blocks now, of size bytes; false if
    // refused or taken already. Its pages are faulted in here, on the
    // thread that takes it.
    bool keep_small(std::size_t size);

private:
    struct Slot {
        void* block = nullptr;
        std::size_t size = 0;
        bool in_use = false;
    };
    static void* reallocate(void* context, void* block, std::size_t size) noexcept;
    static void release(void* context, void* block) noexcept;
    Slot* slot_of(void* block);
    struct Slots {
        Slot* first;
        Slot* last;
        Slot* begin() const { return first; }
        Slot* end() const { return last; }
    };
    Slots used_slots() { return {slots_, slots_ + slot_count_}; }
    void* fresh_block(std::size_t size);
    void* cut_small(std::size_t size);
    bool in_region(const void* block) const;

    const Allocator& base_;
    Slot slots_[MAX_SLOTS];
    int slot_count_;
    // Each small block has its size in the header before it.
    unsigned char* region_ = nullptr;
    std::size_t region_size_ = 0;
    std::size_t region_used_ = 0;
    std::size_t small_blocks_out_ = 0;
};

} // namespace jflat

#endif
