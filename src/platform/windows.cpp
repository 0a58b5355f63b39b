// The standard streams on Windows: ReadFile and WriteFile on the standard
// handles. The C runtime's stream functions are never used for them, so
// none of its text-mode translation applies: LF is never written as CR LF,
// and a CR or a Ctrl-Z byte on input is just a byte. Random bytes come from
// rand_s, the C runtime's call on the system's generator (RtlGenRandom),
// which adds no DLL to the two every program here needs. A regular file on
// standard input is read by position, ReadFile at an offset; the threads,
// their lock and condition are Win32's own (CreateThread, SRWLOCK,
// CONDITION_VARIABLE), so that no C++ runtime of threads is needed.
//
// rand_s is declared only when this is defined before <stdlib.h>.
#define _CRT_RAND_S
#include "platform/platform.h"

#include <cstdint>
#include <new>
#include <stdlib.h>

#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

// The C runtime would otherwise expand wildcard patterns in the arguments
// before main() sees them; the arguments are taken as the system delivers
// them.
extern "C" {
int _dowildcard = 0;
}

namespace jflat {

namespace {

// One call moves at most this much: the counts of ReadFile and WriteFile
// are 32-bit.
constexpr std::size_t LARGEST_TRANSFER = 1u << 30;

HANDLE handle_of(int stream) {
    switch (stream) {
    case STANDARD_INPUT: return GetStdHandle(STD_INPUT_HANDLE);
    case STANDARD_OUTPUT: return GetStdHandle(STD_OUTPUT_HANDLE);
    case STANDARD_ERROR: return GetStdHandle(STD_ERROR_HANDLE);
    default: return reinterpret_cast<HANDLE>(_get_osfhandle(stream));
    }
}

DWORD transfer_size(std::size_t length) {
    return static_cast<DWORD>(length < LARGEST_TRANSFER ? length : LARGEST_TRANSFER);
}

// A pipe set to PIPE_NOWAIT by whoever started us answers at once, even
// when it is empty or full. Pipes have nothing to wait on, so look again a
// moment later.
void wait_a_moment() { Sleep(1); }

} // namespace

std::ptrdiff_t read_stream(int stream, unsigned char* buffer, std::size_t capacity) {
    HANDLE handle = handle_of(stream);
    for (;;) {
        DWORD got = 0;
        // Nothing read is the end of a file or of console input, and under
        // wine the end of a pipe too. (A pipe's writer that writes zero
        // bytes ends the input here, as it does for the C runtime.)
        if (ReadFile(handle, buffer, transfer_size(capacity), &got, nullptr))
            return static_cast<std::ptrdiff_t>(got);
        switch (GetLastError()) {
        case ERROR_BROKEN_PIPE:         // every writer has closed the pipe
        case ERROR_PIPE_NOT_CONNECTED:  // a named pipe whose other end has gone
        case ERROR_HANDLE_EOF:
            return 0;
        case ERROR_NO_DATA:             // an empty PIPE_NOWAIT pipe
            wait_a_moment();
            continue;
        default:
            return -1;
        }
    }
}

bool write_stream(int stream, const char* bytes, std::size_t length) {
    HANDLE handle = handle_of(stream);
    while (length > 0) {
        DWORD done = 0;
        // A pipe whose reader has gone fails here (ERROR_NO_DATA or
        // ERROR_BROKEN_PIPE): a write error like any other.
        if (!WriteFile(handle, bytes, transfer_size(length), &done, nullptr)) return false;
        if (done == 0) wait_a_moment(); // a full PIPE_NOWAIT pipe
        bytes += done;
        length -= done;
    }
    return true;
}

void write_message(const char* text, std::size_t length) {
    DWORD ignored = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, transfer_size(length), &ignored, nullptr);
}

// A console is what a person watches. GetConsoleMode, unlike the C
// runtime's isatty(), is not fooled by other character devices such as NUL.
// Output is never gathered here (see piped_output.h): no stream counts as
// a pipe, so none needs the test below.
bool is_pipe(int) { return false; }
bool input_ready(int) { return true; }

// A pipe's buffer is fixed by whoever created it.
void enlarge_pipe(int) {}

bool is_terminal(int stream) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

void fill_random(unsigned char* bytes, std::size_t length) {
    std::size_t i = 0;
    for (unsigned int value; i < length && rand_s(&value) == 0;)
        for (int k = 0; k < 4 && i < length; ++k, value >>= 8) bytes[i++] = static_cast<unsigned char>(value);
    if (i == length) return;
    // It does not fail on any system the program runs on; should it, the
    // counters of time and the process still differ from run to run.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    unsigned long long state = static_cast<unsigned long long>(counter.QuadPart) ^
                               (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                               static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&counter));
    for (; i < length; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        bytes[i] = static_cast<unsigned char>(state >> 56);
    }
}

// A file on a disk that is no directory (a directory reads as an error,
// in order).
bool regular_file_at(int stream, std::uint64_t& offset, std::uint64_t& size) {
    HANDLE handle = handle_of(stream);
    // Only what FileStandardInfo holds: the fuller GetFileInformationByHandle
    // also asks the volume, which fails for some handles (under wine, a
    // file given by the shell that started the program).
    FILE_STANDARD_INFO about;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &about, sizeof about) || about.Directory)
        return false;
    LARGE_INTEGER here, nowhere;
    nowhere.QuadPart = 0;
    if (!SetFilePointerEx(handle, nowhere, &here, FILE_CURRENT)) return false;
    offset = static_cast<std::uint64_t>(here.QuadPart);
    size = static_cast<std::uint64_t>(about.EndOfFile.QuadPart);
    return true;
}

namespace {

std::ptrdiff_t read_file_once(void* handle, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(*static_cast<HANDLE*>(handle), buffer, transfer_size(capacity), &got, &at))
        return static_cast<std::ptrdiff_t>(got);
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1; // at or past the end
}

} // namespace

// A read at an offset on a handle opened for reading in order (as the
// standard handles are) also moves the handle's offset, to the end of what
// it read; the caller sets it afterwards (platform.h).
std::ptrdiff_t read_at(int stream, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
    HANDLE handle = handle_of(stream);
    return read_whole_at(read_file_once, &handle, offset, buffer, capacity);
}

void reset_allocator_thresholds() {}

bool set_offset(int stream, std::uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handle_of(stream), to, nullptr, FILE_BEGIN) != 0;
}

// The CPUs of the process's affinity (of its processor group, where the
// system has more than 64).
unsigned usable_cpus() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        int count = __builtin_popcountll(static_cast<unsigned long long>(process));
        if (count > 0) return static_cast<unsigned>(count);
    }
    SYSTEM_INFO about;
    GetSystemInfo(&about);
    return about.dwNumberOfProcessors > 0 ? static_cast<unsigned>(about.dwNumberOfProcessors) : 1;
}

namespace {

DWORD WINAPI run_thread(void* thread) {
    Thread* t = static_cast<Thread*>(thread);
    t->body(t->argument);
    return 0;
}

SRWLOCK* system_lock(unsigned char* place) { return std::launder(reinterpret_cast<SRWLOCK*>(place)); }
CONDITION_VARIABLE* system_condition(unsigned char* place) {
    return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(place));
}

} // namespace

// A thread's stack is as large as the main thread's (the size the program
// was linked with).
bool start_thread(Thread& thread, void (*body)(void*), void* argument) {
    static_assert(sizeof(HANDLE) <= sizeof thread.handle, "a thread fits its handle");
    thread.body = body;
    thread.argument = argument;
    HANDLE started = CreateThread(nullptr, 0, run_thread, &thread, 0, nullptr);
    if (!started) return false;
    std::memcpy(thread.handle, &started, sizeof started);
    return true;
}

void join_thread(Thread& thread) {
    HANDLE started;
    std::memcpy(&started, thread.handle, sizeof started);
    WaitForSingleObject(started, INFINITE);
    CloseHandle(started);
}

// Neither needs to be destroyed.
Mutex::Mutex() {
    static_assert(sizeof(SRWLOCK) <= sizeof system_ && alignof(SRWLOCK) <= alignof(Mutex),
                  "the system's lock fits a Mutex");
    InitializeSRWLock(new (system_) SRWLOCK);
}
Mutex::~Mutex() {}
void Mutex::lock() { AcquireSRWLockExclusive(system_lock(system_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(system_lock(system_)); }

Condition::Condition() {
    static_assert(sizeof(CONDITION_VARIABLE) <= sizeof system_ && alignof(CONDITION_VARIABLE) <= alignof(Condition),
                  "the system's condition fits a Condition");
    InitializeConditionVariable(new (system_) CONDITION_VARIABLE);
}
Condition::~Condition() {}
void Condition::wait(Mutex& mutex) {
    SleepConditionVariableSRW(system_condition(system_), system_lock(mutex.system_), INFINITE, 0);
}
void Condition::wake_all() { WakeAllConditionVariable(system_condition(system_)); }

} // namespace jflat
