#include "parallel/worker_pool.h"

namespace jflat {

WorkerPool::WorkerPool(unsigned wanted) {
    if (wanted > MAX_WORKERS) wanted = MAX_WORKERS;
    for (unsigned i = 0; i < wanted; ++i) {
        Worker& w = workers_[i];
        w.pool = this;
        w.number = i;
        if (!start_thread(w.thread, work, &w)) break;
        ++started_;
    }
}

WorkerPool::~WorkerPool() {
    {
        Locked lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (unsigned i = 0; i < started_; ++i) join_thread(workers_[i].thread);
}

void WorkerPool::start(Job job, void* context, std::size_t count) {
    {
        Locked lock(mutex_);
        job_ = job;
        context_ = context;
        count_ = count;
        next_ = 0;
        finished_ = 0;
    }
    wake_.notify_all();
}

void WorkerPool::wait() {
    Locked lock(mutex_);
    while (finished_ < count_) finished_all_.wait(lock);
}

void WorkerPool::work(void* worker) {
    Worker& w = *static_cast<Worker*>(worker);
    WorkerPool& pool = *w.pool;
    Locked lock(pool.mutex_);
    for (;;) {
        while (!pool.stopping_ && pool.next_ >= pool.count_) pool.wake_.wait(lock);
        if (pool.stopping_) return;
        std::size_t number = pool.next_++;
        Job job = pool.job_;
        void* context = pool.context_;
        lock.unlock();
        job(context, number, w.number);
        lock.lock();
        if (++pool.finished_ == pool.count_) pool.finished_all_.notify_all();
    }
}

} // namespace jflat
