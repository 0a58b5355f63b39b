// The threads of a reading on several threads: every worker runs the job
// once, the calling thread as worker 0, and all have returned when run()
// does.
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "parallel/worker_pool.h"

namespace {

struct Seen {
    std::atomic<int> runs[8] = {};
    std::thread::id ids[8];
};

void note(void* context, unsigned worker) {
    Seen& seen = *static_cast<Seen*>(context);
    seen.ids[worker] = std::this_thread::get_id();
    seen.runs[worker]++;
}

TEST(WorkerPool, EveryWorkerRunsTheJobOnceTheCallerAsWorkerZero) {
    for (unsigned workers : {1u, 2u, 8u}) {
        jflat::WorkerPool pool(workers);
        ASSERT_EQ(pool.size(), workers);
        Seen seen;
        ASSERT_TRUE(pool.run(note, &seen));
        std::set<std::thread::id> threads;
        for (unsigned i = 0; i < workers; ++i) {
            EXPECT_EQ(seen.runs[i].load(), 1) << "worker " << i << " of " << workers;
            threads.insert(seen.ids[i]);
        }
        EXPECT_EQ(threads.size(), workers);
        EXPECT_EQ(seen.ids[0], std::this_thread::get_id());
    }
}

} // namespace
