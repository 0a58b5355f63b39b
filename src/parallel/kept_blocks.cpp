#include "parallel/kept_blocks.h"

#include <cstring>

namespace jflat {

KeptBlocks::~KeptBlocks() {
    for (Slot& s : slots_)
        if (s.block) base_.release(base_.context, s.block);
}

KeptBlocks::Slot* KeptBlocks::slot_of(void* block) {
    for (Slot& s : slots_)
        if (s.block == block && s.in_use) return &s;
    return nullptr;
}

void* KeptBlocks::reallocate(void* context, void* block, std::size_t size) {
    KeptBlocks& k = *static_cast<KeptBlocks*>(context);
    const Allocator& base = k.base_;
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
    if (size < SMALLEST_KEPT) return base.reallocate(base.context, nullptr, size);
    Slot* empty = nullptr;
    for (Slot& s : k.slots_) {
        if (s.in_use) continue;
        if (s.block && s.size >= size) {
            s.in_use = true;
            return s.block;
        }
        if (!empty && !s.block) empty = &s;
    }
    void* fresh = base.reallocate(base.context, nullptr, size);
    if (fresh && empty) *empty = {fresh, size, true};
    return fresh;
}

bool KeptBlocks::keep(std::size_t size) {
    for (Slot& s : slots_) {
        if (s.block) continue;
        void* block = base_.reallocate(base_.context, nullptr, size);
        if (!block) return false;
        s = {block, size, false};
        return true;
    }
    return false;
}

void KeptBlocks::release(void* context, void* block) {
    KeptBlocks& k = *static_cast<KeptBlocks*>(context);
    if (Slot* s = k.slot_of(block)) s->in_use = false;
    else k.base_.release(k.base_.context, block);
}

} // namespace jflat
