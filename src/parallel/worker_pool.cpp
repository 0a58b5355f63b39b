/*
 * Hands one job to all workers through the pool's fields, set before any thread starts, so runs
 * must not overlap.
 */
#include "parallel/worker_pool.h"

namespace jflat {

bool WorkerPool::run(Job job, void* context) {
    job_ = job;
    context_ = context;
    unsigned started = 1;
    while (started < size_) {
        Worker& w = workers_[started];
        w.pool = this;
        w.number = started;
        if (!start_thread(w.thread, work, &w)) break;
        ++started;
    }
    if (size_ > 1 && started == 1) return false;
    job(context, 0);
    // With size_ 4 and worker 2 refused, started stays 2, so only worker 1 is joined.
    for (unsigned i = 1; i < started; ++i) join_thread(workers_[i].thread);
    return true;
}

void WorkerPool::work(void* worker) {
    Worker& w = *static_cast<Worker*>(worker);
    w.pool->job_(w.pool->context_, w.number);
}

} // namespace jflat
