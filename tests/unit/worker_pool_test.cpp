// The threads of a reading on several threads: every worker runs the job
// once, the calling thread as worker 0, and all have returned when run()
// does; their lock lets one at a time in, and a wait lets go of it until
// another wakes the waiter.
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "parallel/sync.h"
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

// Each worker adds to a plain counter under the lock: any two let in at
// once would lose some of the additions.
struct Counted {
    jflat::Mutex mutex;
    unsigned long count = 0;
};

void count_under_lock(void* context, unsigned) {
    Counted& c = *static_cast<Counted*>(context);
    for (int i = 0; i < 100000; ++i) {
        jflat::Locked lock(c.mutex);
        ++c.count;
    }
}

TEST(WorkerPool, TheLockLetsOneWorkerInAtATime) {
    jflat::WorkerPool pool(8);
    Counted counted;
    ASSERT_TRUE(pool.run(count_under_lock, &counted));
    EXPECT_EQ(counted.count, 8u * 100000u);
}

// Two workers take turns, each waiting until the other hands it the turn:
// a wait that kept the lock, or a wake that woke no one, would leave both
// waiting.
struct Turns {
    jflat::Mutex mutex;
    jflat::Condition changed;
    unsigned turn = 0;
    unsigned taken[2] = {0, 0};
    bool in_order = true;
};

void take_turns(void* context, unsigned worker) {
    Turns& t = *static_cast<Turns*>(context);
    jflat::Locked lock(t.mutex);
    for (int round = 0; round < 1000; ++round) {
        while (t.turn % 2 != worker) lock.wait(t.changed);
        if (t.taken[worker] != t.turn / 2) t.in_order = false;
        ++t.taken[worker];
        ++t.turn;
        t.changed.wake_all();
    }
}

TEST(WorkerPool, AWaitLetsGoOfTheLockUntilAnotherWakesIt) {
    jflat::WorkerPool pool(2);
    Turns turns;
    ASSERT_TRUE(pool.run(take_turns, &turns));
    EXPECT_EQ(turns.turn, 2000u);
    EXPECT_EQ(turns.taken[0], 1000u);
    EXPECT_EQ(turns.taken[1], 1000u);
    EXPECT_TRUE(turns.in_order);
}

} // namespace
