// The lock the threads of the parallel reading share, held for a scope, and
// how a thread that waits for another passes the time. The lock and the
// condition themselves are the system's (platform.h).
#ifndef JFLAT_PARALLEL_SYNC_H
#define JFLAT_PARALLEL_SYNC_H

#include "platform/platform.h"

namespace jflat {

// Holds mutex from its making to its end, but where let go in between:
// around work that needs no lock, and while it waits.
class Locked {
public:
    explicit Locked(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Locked() {
        if (held_) mutex_.unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    void lock() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() {
        held_ = false;
        mutex_.unlock();
    }
    // Lets go of the lock until condition is woken, then holds it again.
    void wait(Condition& condition) { condition.wait(mutex_); }

private:
    Mutex& mutex_;
    bool held_ = true;
};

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
