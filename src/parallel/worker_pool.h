// The threads of a reading on several threads: one job run at once by the
// calling thread, as worker 0, and by threads started for it, as workers 1
// on. Each thread sets to work as soon as it is started, while the caller
// starts the next (starting one takes tens of microseconds), and ends with
// its job, so that the last ones are gone by the time the caller's own
// part of the job is done.
#ifndef JFLAT_PARALLEL_WORKER_POOL_H
#define JFLAT_PARALLEL_WORKER_POOL_H

#include "platform/platform.h"

namespace jflat {

constexpr unsigned MAX_WORKERS = 256;

// job(context, worker): worker (below size()) tells which one runs it, for
// buffers of its own.
using Job = void (*)(void* context, unsigned worker);

class WorkerPool {
public:
    // The workers the job is planned for: up to MAX_WORKERS.
    explicit WorkerPool(unsigned workers) : size_(workers == 0 ? 1 : workers > MAX_WORKERS ? MAX_WORKERS : workers) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned size() const { return size_; }
    // Runs the job on every worker that the system lets start, and returns
    // when all have returned. False, with nothing run, where more than one
    // worker is planned and not one thread could be started: the system
    // then has no threads to give.
    bool run(Job job, void* context);

private:
    struct Worker {
        WorkerPool* pool;
        unsigned number;
        Thread thread;
    };
    static void work(void* worker);

    unsigned size_;
    Job job_ = nullptr;
    void* context_ = nullptr;
    Worker workers_[MAX_WORKERS];
};

} // namespace jflat

#endif
