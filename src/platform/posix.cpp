// The standard streams on POSIX systems: plain read(2) and write(2), with
// interrupted calls retried and poll(2) for descriptors that the caller
// left non-blocking.
#include "platform/platform.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool is_terminal(int stream) { return isatty(stream) != 0; }

bool regular_file_at(int stream, std::uint64_t& offset, std::uint64_t& size) {
    struct stat about;
    if (fstat(stream, &about) != 0 || !S_ISREG(about.st_mode)) return false;
    off_t at = lseek(stream, 0, SEEK_CUR);
    if (at < 0) return false;
    offset = static_cast<std::uint64_t>(at);
    size = static_cast<std::uint64_t>(about.st_size);
    return true;
}

std::ptrdiff_t read_at(int stream, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
    std::size_t done = 0;
    // A read of a regular file stops short only at its end, but for a
    // signal: go on until either.
    while (done < capacity) {
        ssize_t got = ::pread(stream, buffer + done, capacity - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(done);
}

bool set_offset(int stream, std::uint64_t offset) {
    return lseek(stream, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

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
bool start_thread(Thread& thread, void (*body)(void*), void* argument) {
    static_assert(sizeof(pthread_t) <= sizeof thread.handle, "a thread fits its handle");
    thread.body = body;
    thread.argument = argument;
    pthread_t id;
    if (pthread_create(&id, nullptr, run_thread, &thread) != 0) return false;
    std::memcpy(thread.handle, &id, sizeof id);
    return true;
}

void join_thread(Thread& thread) {
    pthread_t id;
    std::memcpy(&id, thread.handle, sizeof id);
    pthread_join(id, nullptr);
}

} // namespace jflat
