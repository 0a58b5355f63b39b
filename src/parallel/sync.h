// The lock and the condition the threads of the parallel reading share.
// Where the system has no threads (WebAssembly under WASI), no thread is
// ever started and nothing waits: these then do nothing.
#ifndef JFLAT_PARALLEL_SYNC_H
#define JFLAT_PARALLEL_SYNC_H

#ifndef __wasi__
#include <condition_variable>
#include <mutex>
#endif

namespace jflat {

#ifndef __wasi__
using Mutex = std::mutex;
using Condition = std::condition_variable;
using Locked = std::unique_lock<std::mutex>;
#else
struct Mutex {};
struct Locked {
    explicit Locked(Mutex&) {}
    void lock() {}
    void unlock() {}
};
struct Condition {
    void wait(Locked&) {}
    void notify_all() {}
};
#endif

} // namespace jflat

#endif
