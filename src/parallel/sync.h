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

// What a thread that waits for another does between two looks, briefly.
inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
// Some hundred microseconds of them, before it sleeps.
constexpr unsigned SPINS_BEFORE_SLEEP = 1u << 13;

} // namespace jflat

#endif
