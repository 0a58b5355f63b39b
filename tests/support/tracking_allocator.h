// An allocator for the reader's allocation seam that counts calls, can refuse
// one of them, and knows every block it handed out.
#ifndef JFLAT_TESTS_TRACKING_ALLOCATOR_H
#define JFLAT_TESTS_TRACKING_ALLOCATOR_H

#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "jflat/allocator.h"

namespace jflat_test {

struct TrackingAllocator {
    std::size_t calls = 0;
    std::size_t fail_at = std::numeric_limits<std::size_t>::max(); // the call to refuse
    std::vector<std::size_t> sizes;   // requested size of each call
    std::map<void*, std::size_t> live; // block -> size
    int foreign = 0;                   // blocks passed in that were never handed out

    jflat::Allocator seam() { return {reallocate, release, this}; }

    static void* reallocate(void* context, void* block, std::size_t size) {
        auto& self = *static_cast<TrackingAllocator*>(context);
        std::size_t call = self.calls++;
        self.sizes.push_back(size);
        if (block && !self.live.count(block)) {
            ++self.foreign;
            return nullptr;
        }
        if (call == self.fail_at) return nullptr;
        void* fresh = std::realloc(block, size);
        if (!fresh) return nullptr;
        if (block) self.live.erase(block);
        self.live[fresh] = size;
        return fresh;
    }
    static void release(void* context, void* block) {
        auto& self = *static_cast<TrackingAllocator*>(context);
        if (!block) return;
        if (!self.live.erase(block)) {
            ++self.foreign;
            return;
        }
        std::free(block);
    }
};

} // namespace jflat_test

#endif
