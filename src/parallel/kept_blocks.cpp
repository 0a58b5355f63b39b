#include "parallel/kept_blocks.h"

#include <cstddef>
#include <cstring>

namespace jflat {

namespace {

// A small block's header: its size, in as many bytes as keep any block
// that follows it aligned.
constexpr std::size_t SMALL_HEADER = alignof(std::max_align_t);

std::size_t& size_of_small(void* block) {
    return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(block) - SMALL_HEADER);
}

} // namespace

KeptBlocks::~KeptBlocks() {
    for (Slot& s : used_slots())
        if (s.block) base_.release(base_.context, s.block);
    if (region_) base_.release(base_.context, region_);
}

bool KeptBlocks::in_region(const void* block) const {
    const unsigned char* b = static_cast<const unsigned char*>(block);
    return region_ && b >= region_ && b < region_ + region_size_;
}

void* KeptBlocks::cut_small(std::size_t size) {
    // At least one unit, so that every block starts inside the region.
    // size is below SMALLEST_KEPT, so none of this can wrap.
    std::size_t rounded = size > SMALL_HEADER ? (size + SMALL_HEADER - 1) / SMALL_HEADER * SMALL_HEADER : SMALL_HEADER;
    // With no region both sizes are 0, so the request is refused here and falls to base_. The used
    // part never exceeds the region, so the subtraction cannot wrap.
    if (SMALL_HEADER + rounded > region_size_ - region_used_) return nullptr;
    void* block = region_ + region_used_ + SMALL_HEADER;
    region_used_ += SMALL_HEADER + rounded;
    // Storing the rounded size lets a block grow into its padding in place: with a header of 16, a
    // request for 100 stores 112 and uses up 128.
    size_of_small(block) = rounded;
    ++small_blocks_out_;
    return block;
}

KeptBlocks::Slot* KeptBlocks::slot_of(void* block) {
    for (Slot& s : used_slots())
        if (s.block == block && s.in_use) return &s;
    return nullptr;
}

void* KeptBlocks::reallocate(void* context, void* block, std::size_t size) noexcept {
    KeptBlocks& k = *static_cast<KeptBlocks*>(context);
    const Allocator& base = k.base_;
    if (block && k.in_region(block)) {
        std::size_t had = size_of_small(block);
        if (size <= had) return block;
        // Moved with its bytes; the old one stays where it is if refused.
        void* moved = k.fresh_block(size);
        if (!moved) return nullptr;
        std::memcpy(moved, block, had);
        release(context, block);
        return moved;
    }
    if (block) {
        Slot* s = k.slot_of(block);
        if (!s) return base.reallocate(base.context, block, size);
        if (size <= s->size) return block;
        // Grown past its slot: a block of its own from now on.
        void* grown = base.reallocate(base.context, nullptr, size);
        if (!grown) return nullptr;
        std::memcpy(grown, block, s->size);
        s->in_use = false;
        return grown;
    }
    return k.fresh_block(size);
}

void* KeptBlocks::fresh_block(std::size_t size) {
    if (size < SMALLEST_KEPT) {
        if (void* small = cut_small(size)) return small;
        return base_.reallocate(base_.context, nullptr, size);
    }
    // The smallest free block that holds it: so blocks kept for requests
    // of several sizes serve them in whatever order they come.
    Slot* fitting = nullptr;
    Slot* empty = nullptr;
    for (Slot& s : used_slots()) {
        if (s.in_use) continue;
        if (s.block && s.size >= size && (!fitting || s.size < fitting->size)) fitting = &s;
        if (!empty && !s.block) empty = &s;
    }
    if (fitting) {
        fitting->in_use = true;
        return fitting->block;
    }
    void* fresh = base_.reallocate(base_.context, nullptr, size);
    if (fresh && empty) *empty = {fresh, size, true};
    return fresh;
}

bool KeptBlocks::keep(std::size_t size) {
    for (Slot& s : used_slots()) {
        if (s.block) continue;
        void* block = base_.reallocate(base_.context, nullptr, size);
        if (!block) return false;
        s = {block, size, false};
        return true;
    }
    return false;
}

bool KeptBlocks::keep_small(std::size_t size) {
    if (region_ || size < SMALL_HEADER) return false;
    region_ = static_cast<unsigned char*>(base_.reallocate(base_.context, nullptr, size));
    if (!region_) return false;
    std::memset(region_, 0, size);
    region_size_ = size;
    return true;
}

void KeptBlocks::release(void* context, void* block) noexcept {
    KeptBlocks& k = *static_cast<KeptBlocks*>(context);
    if (k.in_region(block)) {
        if (--k.small_blocks_out_ == 0) k.region_used_ = 0;
        return;
    }
    if (Slot* s = k.slot_of(block)) s->in_use = false;
    else k.base_.release(k.base_.context, block);
}

} // namespace jflat
