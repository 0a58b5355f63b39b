// The standard streams on Windows: ReadFile and WriteFile on the standard
// handles. The C runtime's stream functions are never used for them, so
// none of its text-mode translation applies: LF is never written as CR LF,
// and a CR or a Ctrl-Z byte on input is just a byte. Random bytes come from
// rand_s, the C runtime's call on the system's generator (RtlGenRandom),
// which adds no DLL to the two every program here needs.
//
// rand_s is declared only when this is defined before <stdlib.h>.
#define _CRT_RAND_S
#include "platform/platform.h"

#include <cstdint>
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

// One document is read in order here: the program takes no file on
// standard input for a regular one, and starts no thread.
bool regular_file_at(int, std::uint64_t&, std::uint64_t&) { return false; }
std::ptrdiff_t read_at(int, std::uint64_t, unsigned char*, std::size_t) { return -1; }
bool set_offset(int, std::uint64_t) { return false; }
unsigned usable_cpus() { return 1; }
bool start_thread(Thread&, void (*)(void*), void*) { return false; }
void join_thread(Thread&) {}

} // namespace jflat
