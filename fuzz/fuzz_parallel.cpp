// libFuzzer target: a document read on threads gives what reading it in
// order gives: the same records, outcome and final offset, from a file that
// may have an unreadable byte, may have grown or shrunk since its size was
// taken, and with memory that may be refused on any thread. The input
// layout is in fuzz/README.md, under fuzz_parallel.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "jflat/flatten.h"
#include "parallel/parallel_flatten.h"

namespace {

using jflat_fuzz::require;

constexpr std::size_t HEADER = 18;

// The longest document a stretch makes: many blocks of the reader's 64
// KiB, and many chunks, from an input of a few bytes.
constexpr std::size_t LONGEST_STRETCHED = 256u << 10;

// The file as it is while it is read. Its byte at bad cannot be read, as a
// disk reports a page it cannot read: a read that covers it hands over the
// bytes before it (or, with whole_read_fails, fails at once), and one that
// starts there fails. Reads past it succeed.
struct File {
    std::string bytes;
    std::uint64_t bad = std::numeric_limits<std::uint64_t>::max();
    bool whole_read_fails = false;

    static std::ptrdiff_t read_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
        const File& f = *static_cast<const File*>(context);
        if (f.bad < f.bytes.size() && f.bad >= offset && f.bad - offset < capacity) {
            if (f.whole_read_fails || f.bad == offset) return -1;
            capacity = static_cast<std::size_t>(f.bad - offset);
        }
        if (offset >= f.bytes.size()) return 0;
        std::size_t take = f.bytes.size() - offset < capacity ? static_cast<std::size_t>(f.bytes.size() - offset)
                                                              : capacity;
        std::memcpy(buffer, f.bytes.data() + offset, take);
        return static_cast<std::ptrdiff_t>(take);
    }
    jflat::PositionedFile positioned() const { return {read_at, const_cast<File*>(this)}; }
};

// The file through the platform's positioned read, as jflat reads a
// regular file: pread on a descriptor of the target's own, answered here
// from the file above (the definitions below take the place of the C
// library's for this program). The system call may also stop short of
// what was asked (at most short_reads bytes, a count that depends on the
// offset alone) and be interrupted (every other call of a thread fails
// with EINTR), as the platform's read must bear.
struct ServedFile {
    const File* file = nullptr;
    int descriptor = -1;
    std::size_t short_reads = 0; // 0: as many as asked
    bool interrupts = false;
};
ServedFile served;
thread_local bool interrupted_last = false;

std::size_t short_count(std::uint64_t offset, std::size_t most) {
    std::uint64_t x = offset * 0x9e3779b97f4a7c15u;
    x ^= x >> 29;
    return 1 + static_cast<std::size_t>(x % most);
}

ssize_t serve_pread(int descriptor, void* buffer, std::size_t count, off_t offset) {
    if (descriptor != served.descriptor || !served.file)
        return syscall(SYS_pread64, descriptor, buffer, count, offset);
    if (served.interrupts && (interrupted_last = !interrupted_last)) {
        errno = EINTR;
        return -1;
    }
    // A request that the disk fails whole fails whichever part of it the
    // call would have read: reading in order asks for the same bytes.
    const File& f = *served.file;
    const std::uint64_t at = static_cast<std::uint64_t>(offset);
    if (f.whole_read_fails && f.bad < f.bytes.size() && f.bad >= at && f.bad - at < count) {
        errno = EIO;
        return -1;
    }
    if (served.short_reads) {
        std::size_t most = short_count(static_cast<std::uint64_t>(offset), served.short_reads);
        if (count > most) count = most;
    }
    std::ptrdiff_t got = File::read_at(const_cast<File*>(served.file), static_cast<std::uint64_t>(offset),
                                       static_cast<unsigned char*>(buffer), count);
    if (got < 0) errno = EIO;
    return got;
}

struct Reading {
    std::string output;
    int result = -1;
    std::uint64_t offset = 0;
};

bool append(void* context, const char* bytes, std::size_t length) noexcept {
    static_cast<std::string*>(context)->append(bytes, length);
    return true;
}

// The file read in order from its start, as read(2) reads a descriptor of
// it: each read goes on from where the one before stopped.
Reading read_in_order(const File& file, const jflat::FlattenSettings& settings) {
    struct Descriptor {
        const File* file;
        std::uint64_t position;
        static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
            Descriptor& d = *static_cast<Descriptor*>(context);
            std::ptrdiff_t got = File::read_at(const_cast<File*>(d.file), d.position, buffer, capacity);
            if (got > 0) d.position += static_cast<std::uint64_t>(got);
            return got;
        }
    } descriptor = {&file, 0};
    Reading r;
    r.result = jflat::flatten({Descriptor::read, &descriptor}, settings, {append, &r.output}).result;
    r.offset = descriptor.position;
    return r;
}

// Which allocations are refused. The threads the reading starts are told
// from the one that called it, which is its worker 0 and also reads on in
// order when the reading on threads stops early.
enum Refusal : unsigned {
    REFUSE_NONE,
    REFUSE_NTH,               // the allocation numbered n, on whichever thread makes it
    REFUSE_NTH_ON_STARTED,    // the allocation numbered n among those of the started threads
    REFUSE_ALL_ON_STARTED,    // every allocation of every started thread
    REFUSE_ALL_ON_ONE_STARTED // every allocation of the started thread that is the (n % 7 + 1)th to allocate
};
constexpr unsigned REFUSALS = 5;

struct RefusingAllocator {
    Refusal rule = REFUSE_NONE;
    std::uint64_t n = 0;
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::uint64_t> calls{0}, calls_on_started{0};
    std::atomic<bool> refused_on_caller{false}, refused_on_started{false};
    std::mutex mutex;
    std::thread::id seen[7];
    unsigned seen_count = 0;

    jflat::Allocator seam() { return {reallocate, release, this}; }

    bool refuses() {
        const bool started = std::this_thread::get_id() != caller;
        const std::uint64_t call = calls++;
        const std::uint64_t call_on_started = started ? calls_on_started++ : 0;
        bool refuse = false;
        switch (rule) {
        case REFUSE_NONE: break;
        case REFUSE_NTH: refuse = call == n; break;
        case REFUSE_NTH_ON_STARTED: refuse = started && call_on_started == n; break;
        case REFUSE_ALL_ON_STARTED: refuse = started; break;
        case REFUSE_ALL_ON_ONE_STARTED: refuse = started && is_chosen_thread(); break;
        }
        if (refuse) (started ? refused_on_started : refused_on_caller) = true;
        return refuse;
    }
    bool is_chosen_thread() {
        const std::thread::id self = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(mutex);
        unsigned i = 0;
        while (i < seen_count && seen[i] != self) ++i;
        if (i == seen_count && seen_count < 7) seen[seen_count++] = self;
        return i == n % 7;
    }
    static void* reallocate(void* context, void* block, std::size_t size) noexcept {
        if (static_cast<RefusingAllocator*>(context)->refuses()) return nullptr;
        return jflat::default_allocator().reallocate(jflat::default_allocator().context, block, size);
    }
    static void release(void* context, void* block) noexcept {
        (void)context;
        jflat::default_allocator().release(jflat::default_allocator().context, block);
    }
};

std::uint64_t little_endian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// The document with its width bytes from at (modulo its length) repeated
// copies * 256 more times, up to LONGEST_STRETCHED: long strings, names and
// arrays that cross many blocks.
std::string stretched(const std::uint8_t* data, std::size_t size, std::uint64_t at, std::size_t width,
                      std::size_t copies) {
    std::string document(reinterpret_cast<const char*>(data), size);
    if (width == 0 || copies == 0) return document;
    const std::size_t from = static_cast<std::size_t>(at % (size + 1));
    if (width > size - from) width = size - from;
    if (width == 0) return document;
    const std::string run = document.substr(from, width);
    std::string more;
    for (std::size_t i = 0; i < copies * 256 && size + more.size() + width <= LONGEST_STRETCHED; ++i) more += run;
    document.insert(from, more);
    return document;
}

[[noreturn]] void differ(const char* what, const Reading& in_order, const Reading& on_threads) {
    std::fprintf(stderr, "in order: %zu bytes of records, result %d, offset %llu\n", in_order.output.size(),
                 in_order.result, static_cast<unsigned long long>(in_order.offset));
    std::fprintf(stderr, "on threads: %zu bytes of records, result %d, offset %llu\n", on_threads.output.size(),
                 on_threads.result, static_cast<unsigned long long>(on_threads.offset));
    jflat_fuzz::fail(what);
}

} // namespace

extern "C" ssize_t pread(int descriptor, void* buffer, std::size_t count, off_t offset) {
    return serve_pread(descriptor, buffer, count, offset);
}
extern "C" ssize_t pread64(int descriptor, void* buffer, std::size_t count, off_t offset) {
    return serve_pread(descriptor, buffer, count, offset);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER) return 0;
    jflat::FlattenSettings settings;
    settings.show_index = data[0] & 1;
    settings.raw_output = data[0] & 2;
    if (data[0] & 4) {
        settings.text_writer = jflat::WRITE_STRIPPED;
        settings.field_separator = data[0] & 8 ? ',' : '\t';
        settings.record_separator = data[0] & 16 ? ';' : '\n';
    }
    jflat::ParallelSettings parallel;
    if (data[0] & 32) parallel.scanner = jflat::target_chunk_scanner();
    parallel.chunks_per_thread = 1 + (data[0] >> 6);
    parallel.threads = 1 + (data[1] & 7);
    static constexpr std::size_t chunk_scales[4] = {1, 16, 64, 512};
    parallel.chunk_size = (1 + data[2]) * chunk_scales[data[1] >> 3 & 3];
    parallel.output_share = 4 * data[3] * (data[1] & 32 ? 64 : 1);

    File file;
    file.bytes = stretched(data + HEADER, size - HEADER, little_endian(data + 13, 2), data[15], data[16]);
    const std::uint64_t length = file.bytes.size();
    if ((data[4] & 1) && length > 0) file.bad = little_endian(data + 5, 3) % length;
    file.whole_read_fails = data[4] & 2;
    // The size taken when the reading began: the file may have grown since
    // (smaller) or been cut short (larger).
    std::uint64_t seen_size = length;
    const std::uint64_t change = little_endian(data + 8, 3);
    if ((data[4] >> 2 & 3) == 1) seen_size = length - change % (length + 1);
    else if ((data[4] >> 2 & 3) == 2) seen_size = length + 1 + change;

    RefusingAllocator refusing;
    refusing.rule = static_cast<Refusal>((data[4] >> 4) % REFUSALS);
    refusing.n = little_endian(data + 11, 2);

    // Read as the file itself, or through the platform's positioned read.
    static const int descriptor = open("/dev/null", O_RDONLY);
    jflat::FdFile through_platform;
    through_platform.fd = descriptor;
    const unsigned access = data[17] & 3;
    served = {&file, descriptor, access >= 2 ? 1 + (data[17] >> 2) * std::size_t(512) : 0, access == 3};
    const jflat::PositionedFile positioned = access ? through_platform.file() : file.positioned();

    // Reading in order meets the same unreadable byte; memory refused to
    // the reading on threads has no counterpart there, since it is to end
    // as reading in order ends (its memory released, the rest read in
    // order).
    const Reading in_order = read_in_order(file, settings);
    Reading on_threads;
    const jflat::ParallelOutcome done = jflat::flatten_in_parallel(positioned, 0, seen_size, settings,
                                                                   {append, &on_threads.output}, parallel,
                                                                   refusing.seam());
    served.file = nullptr;
    on_threads.result = done.outcome.result;
    on_threads.offset = done.offset;
    if (!done.ran) {
        // Then the caller reads it in order, from the start: so nothing may
        // have been written. It does so for an empty file, or when the
        // memory the reading takes before it starts is refused.
        require(on_threads.output.empty(), "records written by a reading that did not run");
        require(seen_size == 0 || refusing.refused_on_caller, "a reading that did not run");
        return 0;
    }
    if (on_threads.output == in_order.output && on_threads.result == in_order.result &&
        on_threads.offset == in_order.offset)
        return 0;
    // Memory refused on the calling thread once it reads on in order is
    // memory refused to that reading: it ends there, after records that
    // reading in order also writes first.
    if (refusing.refused_on_caller && on_threads.result == jflat::FLATTEN_NO_MEMORY &&
        in_order.output.compare(0, on_threads.output.size(), on_threads.output) == 0)
        return 0;
    if (on_threads.output != in_order.output) differ("other records than reading in order", in_order, on_threads);
    if (on_threads.result != in_order.result) differ("another result than reading in order", in_order, on_threads);
    differ("another offset than reading in order", in_order, on_threads);
}
