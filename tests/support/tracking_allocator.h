// An allocator for the reader's allocation seam that counts calls, can refuse
// one of them, and knows every block it handed out and the most bytes out
// at once. It may be called from several threads at once.
#ifndef JFLAT_TESTS_TRACKING_ALLOCATOR_H
#define JFLAT_TESTS_TRACKING_ALLOCATOR_H

#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "jflat/allocator.h"

namespace jflat_test {

struct TrackingAllocator {
    std::size_t calls = 0;
    std::size_t fail_at = std::numeric_limits<std::size_t>::max(); // the call to refuse
    std::vector<std::size_t> sizes;   // requested size of each call
    std::map<void*, std::size_t> live; // block -> size
    int foreign = 0;                   // blocks passed in that were never handed out
    std::size_t held = 0;              // bytes of the blocks out now
    std::size_t peak = 0;              // the most bytes out at once
    std::mutex mutex;

    jflat::Allocator seam() { return {reallocate, release, this}; }
    std::set<void*> blocks_out() {
        std::lock_guard<std::mutex> lock(mutex);
        std::set<void*> out;
        for (const auto& block : live) out.insert(block.first);
        return out;
    }

    static void* reallocate(void* context, void* block, std::size_t size) noexcept {
        auto& self = *static_cast<TrackingAllocator*>(context);
        std::lock_guard<std::mutex> lock(self.mutex);
        std::size_t call = self.calls++;
        self.sizes.push_back(size);
        if (block && !self.live.count(block)) {
            ++self.foreign;
            return nullptr;
        }
        if (call == self.fail_at) return nullptr;
        void* fresh = std::realloc(block, size);
        if (!fresh) return nullptr;
        if (block) {
            self.held -= self.live[block];
            self.live.erase(block);
        }
        self.live[fresh] = size;
        self.held += size;
        if (self.held > self.peak) self.peak = self.held;
        return fresh;
    }
    static void release(void* context, void* block) noexcept {
        auto& self = *static_cast<TrackingAllocator*>(context);
        // The seam promises a block, never nullptr: an allocator may trust it.
        if (!block) {
            ADD_FAILURE() << "release called with a null block";
            return;
        }
        std::lock_guard<std::mutex> lock(self.mutex);
        auto found = self.live.find(block);
        if (found == self.live.end()) {
            ++self.foreign;
            return;
        }
        self.held -= found->second;
        self.live.erase(found);
        std::free(block);
    }
};

} // namespace jflat_test

#endif
