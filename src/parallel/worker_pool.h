// A fixed set of threads that run the jobs of one round, each job once,
// taken in order of their numbers.
#ifndef JFLAT_PARALLEL_WORKER_POOL_H
#define JFLAT_PARALLEL_WORKER_POOL_H

#include "parallel/sync.h"
#include <cstddef>

#include "platform/platform.h"

namespace jflat {

constexpr unsigned MAX_WORKERS = 256;

// job(context, number, worker): worker (below size()) tells which thread
// runs it, for buffers of its own.
using Job = void (*)(void* context, std::size_t number, unsigned worker);

class WorkerPool {
public:
    // Starts up to wanted threads; size() tells how many the system gave.
    explicit WorkerPool(unsigned wanted);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned size() const { return started_; }
    // Hands out jobs 0 to count-1 and returns at once.
    void start(Job job, void* context, std::size_t count);
    // Returns when every job of the round has returned.
    void wait();

private:
    struct Worker {
        WorkerPool* pool;
        unsigned number;
        Thread thread;
    };
    static void work(void* worker);

    Mutex mutex_;
    Condition wake_;
    Condition finished_all_;
    Job job_ = nullptr;
    void* context_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    bool stopping_ = false;
    unsigned started_ = 0;
    Worker workers_[MAX_WORKERS];
};

} // namespace jflat

#endif
