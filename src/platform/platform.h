// The platform seam: the few calls on the standard streams, the one draw
// of random bytes, and the positioned reads and threads of reading one
// file on several CPUs, that differ from one system to another. posix.cpp
// or windows.cpp implements them, and nothing else in the program talks
// to the system directly.
//
// Streams are named by their descriptor numbers, which mean the same on
// every system the program is built for. Every byte passes as it is: no
// system's text translation is ever applied in either direction.
#ifndef JFLAT_PLATFORM_H
#define JFLAT_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jflat {

constexpr int STANDARD_INPUT = 0;
constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

// Stores up to capacity bytes of what has arrived on stream, waiting for at
// least one byte, even when the stream was left non-blocking. Returns the
// count stored, 0 at the end of input, or -1 after a read error.
std::ptrdiff_t read_stream(int stream, unsigned char* buffer, std::size_t capacity);

// Writes all length bytes to stream, waiting whenever a non-blocking stream
// takes no more. Returns false on a write error (a closed pipe included).
bool write_stream(int stream, const char* bytes, std::size_t length);

// write_stream to standard output, in the shape of an output sink's write.
inline bool write_standard_output(void*, const char* bytes, std::size_t length) noexcept {
    return write_stream(STANDARD_OUTPUT, bytes, length);
}

// Writes a message to standard error as its exact bytes. A failure is
// ignored: there is nowhere left to report it.
void write_message(const char* text, std::size_t length);
inline void write_message(const char* text) { write_message(text, std::strlen(text)); }

// Whether stream is a pipe (or FIFO): a program reads the other end.
bool is_pipe(int stream);

// Whether a read of stream would return at once: something has arrived,
// the input has ended, or the system cannot tell (then true, so that the
// caller goes on as if it had not asked).
bool input_ready(int stream);

// Asks for a larger buffer in the kernel if stream is a pipe, so that each
// side of it waits on the other less often; silently nothing where the
// system refuses or has no such setting.
void enlarge_pipe(int stream);

// Whether stream is a terminal (a console on Windows), where a person
// watches each record arrive.
bool is_terminal(int stream);

// Fills bytes with length bytes of the system's randomness, for keys that
// input cannot guess. Where the system has none to give, the bytes come
// from the clock and the process instead, which still differ from run to
// run.
void fill_random(unsigned char* bytes, std::size_t length);

// ---- For reading one file on several CPUs. Where a system has none of
// this (WASI, which has one thread), regular_file_at says no and the file
// is read in order.

// Whether stream is a regular file, with its current offset and size.
bool regular_file_at(int stream, std::uint64_t& offset, std::uint64_t& size);

// Stores up to capacity bytes of the file on stream from offset. Returns
// the count: fewer at the end of the file, or where a read error stops it
// after some bytes, which are handed over as a read in order hands them
// over (a disk's unreadable block: a read that covers it gives the bytes
// before it); the next read, from there, then meets the error itself.
// -1 after a read error before any byte. Some systems (Windows) move the
// offset of stream as it reads, others leave it: the caller sets it with
// set_offset once it has read.
std::ptrdiff_t read_at(int stream, std::uint64_t offset, unsigned char* buffer, std::size_t capacity);

// One read of the system's at an offset, as read_at makes them: the count
// it stored (0 at the end of the file), SYSTEM_READ_INTERRUPTED where a
// signal stopped it before any byte, or -1 after an error.
using SystemReadAt = std::ptrdiff_t (*)(void* context, std::uint64_t offset, unsigned char* buffer,
                                        std::size_t capacity);
constexpr std::ptrdiff_t SYSTEM_READ_INTERRUPTED = -2;

// read_at over such reads, on every system: a read that stops short for a
// signal or a transfer's limit is followed by the next, until the end of
// the file or an error. Apart from the system's calls, so that tests can
// give it reads that stop short, are interrupted and fail.
inline std::ptrdiff_t read_whole_at(SystemReadAt read, void* context, std::uint64_t offset, unsigned char* buffer,
                                    std::size_t capacity) {
    std::size_t done = 0;
    while (done < capacity) {
        std::ptrdiff_t got = read(context, offset + done, buffer + done, capacity - done);
        if (got == SYSTEM_READ_INTERRUPTED) continue;
        // What was read before an error is the caller's, as it is reading
        // in order; the error is the next read's.
        if (got < 0) return done ? static_cast<std::ptrdiff_t>(done) : -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(done);
}

// Moves the offset of the file on stream. False if it cannot.
bool set_offset(int stream, std::uint64_t offset);

// The C library's allocator as a program that has released no large block
// finds it, for what is read in order after threads: glibc raises the size
// from which it maps each block on its own to that of the largest block
// released, up to 32 MiB, and buffers that grow under it then grow in its
// heap by copying, which needs more memory than growing where they lie.
// Nothing where the C library has no such rule.
void reset_allocator_thresholds();

// How many CPUs this process may run on (at least 1).
unsigned usable_cpus();

// A thread of the process. start_thread runs body(argument) on a new one
// and returns false, with nothing started, where the system refuses. The
// Thread must stay where it is until join_thread.
struct Thread {
    void (*body)(void*);
    void* argument;
    alignas(8) unsigned char handle[16];
    void* stack; // where the system leaves it to the caller to map it
    std::size_t stack_size;
};
bool start_thread(Thread& thread, void (*body)(void*), void* argument);
void join_thread(Thread& thread);

// A lock among the threads of the process, and a condition they wait on
// under it: the system's own, held in place, so that making one takes no
// memory (each platform file checks that the system's fits). Under WASI,
// where no thread is ever started, they do nothing.
class Condition;
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();

private:
    friend class Condition;
#ifndef __wasi__ // where they do nothing
    alignas(8) unsigned char system_[64];
#endif
};

class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Lets go of mutex, which the caller holds, until this is woken (or,
    // now and then, for no reason: the caller looks again), then takes it
    // back.
    void wait(Mutex& mutex);
    // Wakes every thread that waits on it.
    void wake_all();

private:
#ifndef __wasi__
    alignas(8) unsigned char system_[64];
#endif
};

} // namespace jflat

#endif
