// The standard streams on POSIX systems: plain read(2) and write(2), with
// interrupted calls retried and poll(2) for descriptors that the caller
// left non-blocking. Random bytes from getrandom(2) where there is one,
// otherwise from /dev/urandom, and under WASI from getentropy. Threads,
// their lock and condition are POSIX threads'; WASI has none of them.
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <new>
#include <poll.h>
#ifndef __wasi__ // one thread there, and no CPU affinity
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<sys/random.h>)
#include <sys/random.h>
#define JFLAT_HAVE_GETRANDOM 1
#endif

namespace jflat {

namespace {

// A descriptor left non-blocking by whoever started us (its flag is shared
// with them, so it is not ours to clear): wait until it is ready instead of
// taking its state for an error. False if even the wait failed.
bool wait_until_ready(int stream, short events) {
    struct pollfd ready = {stream, events, 0};
    return poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Reads all length bytes of the system's randomness, or returns false.
bool system_random(unsigned char* bytes, std::size_t length) {
#ifdef __wasi__
    // WASI has no devices to open: its randomness comes through
    // getentropy, at most 256 bytes a call.
    while (length > 0) {
        std::size_t piece = length < 256 ? length : 256;
        if (getentropy(bytes, piece) != 0) return false;
        bytes += piece;
        length -= piece;
    }
    return true;
#else
#ifdef JFLAT_HAVE_GETRANDOM
    while (length > 0) {
        ssize_t got = getrandom(bytes, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break; // a kernel without it: try the device
        }
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    if (length == 0) return true;
#endif
    int device = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (device < 0) return false;
    while (length > 0) {
        ssize_t got = ::read(device, bytes, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    ::close(device);
    return length == 0;
#endif
}

// splitmix64's step, to spread the few varying bits of a fallback seed.
std::uint64_t mix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

} // namespace

std::ptrdiff_t read_stream(int stream, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        // read() returns whatever has arrived, so a live pipe is handed
        // over as it is written.
        ssize_t got = ::read(stream, buffer, capacity);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (would_block(errno) && wait_until_ready(stream, POLLIN)) continue;
        return -1;
    }
}

bool write_stream(int stream, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t done = ::write(stream, bytes, length);
        if (done < 0) {
            if (errno == EINTR) continue;
            if (would_block(errno) && wait_until_ready(stream, POLLOUT)) continue;
            return false;
        }
        bytes += done;
        length -= static_cast<std::size_t>(done);
    }
    return true;
}

void write_message(const char* text, std::size_t length) {
    // Messages are short: one write, whose failure is ignored anyway.
    ssize_t ignored = ::write(STANDARD_ERROR, text, length);
    (void)ignored;
}

bool is_pipe(int stream) {
    struct stat status;
    return fstat(stream, &status) == 0 && S_ISFIFO(status.st_mode);
}

bool input_ready(int stream) {
    struct pollfd ready = {stream, POLLIN, 0};
    // Hang-up and errors count: the read that follows returns at once.
    return poll(&ready, 1, 0) != 0;
}

void enlarge_pipe(int stream) {
#if defined(F_GETPIPE_SZ) && defined(F_SETPIPE_SZ)
    // 1 MiB is what an unprivileged process may ask for by default; where
    // the limit is lower, a smaller step may still be allowed. A pipe that
    // is already as large is left alone: the other side may have made it so.
    constexpr int LARGE_PIPE = 1 << 20;
    int size = fcntl(stream, F_GETPIPE_SZ);
    if (size < 0) return; // not a pipe
    for (int wanted = LARGE_PIPE; wanted > size; wanted /= 2)
        if (fcntl(stream, F_SETPIPE_SZ, wanted) >= 0) return;
#else
    (void)stream;
#endif
}

bool is_terminal(int stream) { return isatty(stream) != 0; }

void fill_random(unsigned char* bytes, std::size_t length) {
    if (system_random(bytes, length)) return;
    // No randomness to be had (a chroot without /dev, say): the time, the
    // process and where the system placed it in memory.
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
#ifndef __wasi__ // which has no process identifiers
    state ^= static_cast<std::uint64_t>(getpid()) << 32;
#endif
    state ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now));
    state ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&fill_random)) << 16;
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(mix(state));
}

#ifdef __wasi__
// One thread, and so one document read in order.
bool regular_file_at(int, std::uint64_t&, std::uint64_t&) { return false; }
#else
bool regular_file_at(int stream, std::uint64_t& offset, std::uint64_t& size) {
    struct stat about;
    if (fstat(stream, &about) != 0 || !S_ISREG(about.st_mode)) return false;
    off_t at = lseek(stream, 0, SEEK_CUR);
    if (at < 0) return false;
    offset = static_cast<std::uint64_t>(at);
    size = static_cast<std::uint64_t>(about.st_size);
    return true;
}

#endif

namespace {

std::ptrdiff_t pread_once(void* stream, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
    ssize_t got = ::pread(*static_cast<int*>(stream), buffer, capacity, static_cast<off_t>(offset));
    if (got >= 0) return got;
    return errno == EINTR ? SYSTEM_READ_INTERRUPTED : -1;
}

} // namespace

std::ptrdiff_t read_at(int stream, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
    return read_whole_at(pread_once, &stream, offset, buffer, capacity);
}

bool set_offset(int stream, std::uint64_t offset) {
    return lseek(stream, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

// Its first sizes, set once: they stay so from then on.
void reset_allocator_thresholds() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

#ifdef __wasi__
unsigned usable_cpus() { return 1; }
bool start_thread(Thread&, void (*)(void*), void*) { return false; }
void join_thread(Thread&) {}
// With no other thread, nothing is ever held by another or waited for.
Mutex::Mutex() {}
Mutex::~Mutex() {}
void Mutex::lock() {}
void Mutex::unlock() {}
Condition::Condition() {}
Condition::~Condition() {}
void Condition::wait(Mutex&) {}
void Condition::wake_all() {}
#else
unsigned usable_cpus() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

namespace {

void* run_thread(void* thread) {
    Thread* t = static_cast<Thread*>(thread);
    t->body(t->argument);
    return nullptr;
}

} // namespace

// pthread_create directly: std::thread reports a refusal by throwing,
// which this program, built without exceptions, would turn into an abort.
// On a stack mapped here, of the size the system would give, and unmapped
// when the thread is joined: a stack the system maps stays mapped after
// its thread, for the next one, and counts against a limit of the address
// space (ulimit -v), which what is read in order after the threads may
// then meet first.
bool start_thread(Thread& thread, void (*body)(void*), void* argument) {
    static_assert(sizeof(pthread_t) <= sizeof thread.handle, "a thread fits its handle");
    thread.body = body;
    thread.argument = argument;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    std::size_t size = 0;
    long page = sysconf(_SC_PAGESIZE);
    std::size_t guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
    pthread_attr_getstacksize(&attributes, &size);
    size = (size + guard - 1) / guard * guard;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_STACK
    flags |= MAP_STACK;
#endif
    void* stack = mmap(nullptr, guard + size, PROT_READ | PROT_WRITE, flags, -1, 0);
    pthread_t id;
    bool started = stack != MAP_FAILED && mprotect(stack, guard, PROT_NONE) == 0 &&
                   pthread_attr_setstack(&attributes, static_cast<unsigned char*>(stack) + guard, size) == 0 &&
                   pthread_create(&id, &attributes, run_thread, &thread) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        if (stack != MAP_FAILED) munmap(stack, guard + size);
        return false;
    }
    std::memcpy(thread.handle, &id, sizeof id);
    thread.stack = stack;
    thread.stack_size = guard + size;
    return true;
}

void join_thread(Thread& thread) {
    pthread_t id;
    std::memcpy(&id, thread.handle, sizeof id);
    pthread_join(id, nullptr);
    munmap(thread.stack, thread.stack_size);
}

namespace {

pthread_mutex_t* system_mutex(unsigned char* place) { return std::launder(reinterpret_cast<pthread_mutex_t*>(place)); }
pthread_cond_t* system_condition(unsigned char* place) {
    return std::launder(reinterpret_cast<pthread_cond_t*>(place));
}

} // namespace

// With the default attributes neither can fail but for want of memory,
// which no system this is built for takes for them.
Mutex::Mutex() {
    static_assert(sizeof(pthread_mutex_t) <= sizeof system_ && alignof(pthread_mutex_t) <= alignof(Mutex),
                  "the system's lock fits a Mutex");
    pthread_mutex_init(new (system_) pthread_mutex_t, nullptr);
}
Mutex::~Mutex() { pthread_mutex_destroy(system_mutex(system_)); }
void Mutex::lock() { pthread_mutex_lock(system_mutex(system_)); }
void Mutex::unlock() { pthread_mutex_unlock(system_mutex(system_)); }

Condition::Condition() {
    static_assert(sizeof(pthread_cond_t) <= sizeof system_ && alignof(pthread_cond_t) <= alignof(Condition),
                  "the system's condition fits a Condition");
    pthread_cond_init(new (system_) pthread_cond_t, nullptr);
}
Condition::~Condition() { pthread_cond_destroy(system_condition(system_)); }
void Condition::wait(Mutex& mutex) { pthread_cond_wait(system_condition(system_), system_mutex(mutex.system_)); }
void Condition::wake_all() { pthread_cond_broadcast(system_condition(system_)); }

#endif

} // namespace jflat
