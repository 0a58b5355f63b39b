// A read that fails part-way, read on several threads: the same records,
// outcome and final offset as reading in order meets, wherever the fault
// lies (a chunk's first read, a block the readers borrow from a chunk, a
// name the settling reads back, the last piece, a stretch read again in
// order). The file is a disk behind read_at's own loop (read_whole_at),
// whose reads stop short and are interrupted at random, as a signal may
// make them, and whose unreadable stretch fails the way a bad block does:
// a read that covers it gives the bytes before it, one that starts in it
// fails.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parallel_reading.h"
#include "platform/platform.h"
#include "same_bytes.h"
#include "tracking_allocator.h"

namespace {

using jflat::FlattenSettings;
using jflat::ParallelSettings;
using jflat_test::FileReading;

constexpr std::uint64_t NONE = UINT64_MAX;
constexpr std::size_t BLOCK = 64 * 1024; // the reader's requests

std::uint64_t mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct Disk {
    std::string bytes;
    // The unreadable stretch.
    std::uint64_t bad = NONE;
    std::uint64_t bad_length = 1;
    // Where given, it is a block that goes bad while the file is read: once
    // a read from this offset is done (the first read of the chunk that
    // holds it, say). Otherwise it is bad from the start.
    std::uint64_t goes_bad_after_read_from = NONE;
    // A read (by read_at) that covers this offset stops before it, and the
    // next one reads on: a file that was this long when read and has grown
    // since.
    std::uint64_t short_at = NONE;
    // The system's reads stop short and are interrupted at random.
    bool jitter = true;
    // Whether a read that covers the stretch came after it went bad, and
    // whether one of those ended at watched_end.
    std::uint64_t watched_end = NONE;
    std::atomic<bool> gone_bad{false};
    std::atomic<bool> met_bad{false};
    std::atomic<bool> watched_met_bad{false};
    std::atomic<std::uint64_t> calls{0};

    bool covers_bad(std::uint64_t offset, std::size_t capacity) const {
        std::uint64_t end = std::min<std::uint64_t>(offset + capacity, bytes.size());
        return bad != NONE && offset < end && bad < end && bad + bad_length > offset;
    }

    struct OneRead {
        Disk* disk;
        bool bad_now;
    };

    // One read of the system's: at random interrupted, or short; in the
    // bad stretch it fails; over it, it stops before it (maybe sooner, at
    // a page before it).
    static std::ptrdiff_t system_read(void* context, std::uint64_t offset, unsigned char* buffer,
                                      std::size_t capacity) {
        OneRead& r = *static_cast<OneRead*>(context);
        Disk& d = *r.disk;
        std::uint64_t draw = mix(d.calls.fetch_add(1) ^ offset * 31 ^ capacity);
        if (d.jitter && draw % 7 == 0) return jflat::SYSTEM_READ_INTERRUPTED;
        if (offset >= d.bytes.size()) return 0;
        std::size_t take = std::min<std::uint64_t>(capacity, d.bytes.size() - offset);
        if (r.bad_now && d.covers_bad(offset, take)) {
            if (offset >= d.bad) return -1;
            take = static_cast<std::size_t>(d.bad - offset);
        }
        if (d.jitter && draw % 3 == 0) take = 1 + static_cast<std::size_t>((draw >> 8) % take);
        std::copy(d.bytes.data() + offset, d.bytes.data() + offset + take, buffer);
        return static_cast<std::ptrdiff_t>(take);
    }

    static std::ptrdiff_t read_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
        Disk& d = *static_cast<Disk*>(context);
        OneRead r = {&d, false};
        if (d.covers_bad(offset, capacity) && (d.goes_bad_after_read_from == NONE || d.gone_bad)) {
            r.bad_now = true;
            d.met_bad = true;
        }
        if (d.short_at != NONE && offset < d.short_at && d.short_at - offset < capacity)
            capacity = static_cast<std::size_t>(d.short_at - offset);
        std::ptrdiff_t got = jflat::read_whole_at(system_read, &r, offset, buffer, capacity);
        if (r.bad_now && offset + capacity == d.watched_end) d.watched_met_bad = true;
        if (offset == d.goes_bad_after_read_from) d.gone_bad = true;
        return got;
    }
    jflat::PositionedFile file() { return {read_at, this}; }
};

// The disk read in order from start as read(2) reads a file, whole
// requests but at its end and at the bad stretch, which is bad from the
// start where with_fault.
FileReading read_in_order(const Disk& disk, std::uint64_t start, bool with_fault, const FlattenSettings& settings,
                          const jflat::Allocator& allocator = jflat::default_allocator()) {
    struct InOrder {
        const Disk* disk;
        bool with_fault;
        std::uint64_t position;
        static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
            InOrder& s = *static_cast<InOrder*>(context);
            const Disk& d = *s.disk;
            if (s.position >= d.bytes.size()) return 0;
            std::size_t take = std::min<std::uint64_t>(capacity, d.bytes.size() - s.position);
            if (d.short_at != NONE && s.position < d.short_at && d.short_at - s.position < take)
                take = static_cast<std::size_t>(d.short_at - s.position);
            if (s.with_fault && d.covers_bad(s.position, take)) {
                if (s.position >= d.bad) return -1;
                take = static_cast<std::size_t>(d.bad - s.position);
            }
            std::copy(d.bytes.data() + s.position, d.bytes.data() + s.position + take, buffer);
            s.position += take;
            return static_cast<std::ptrdiff_t>(take);
        }
    } in_order = {&disk, with_fault, start};
    FileReading r;
    r.result = jflat::flatten({InOrder::read, &in_order}, settings, {jflat_test::append_output, &r.output}, allocator)
                   .result;
    r.offset = in_order.position;
    return r;
}

FileReading read_in_parallel(Disk& disk, std::uint64_t start, std::uint64_t size, const ParallelSettings& parallel,
                             const jflat::Allocator& allocator = jflat::default_allocator()) {
    FileReading r;
    jflat::ParallelOutcome done = jflat::flatten_in_parallel(disk.file(), start, size, FlattenSettings(),
                                                             {jflat_test::append_output, &r.output}, parallel,
                                                             allocator);
    EXPECT_TRUE(done.ran);
    r.result = done.outcome.result;
    r.offset = done.offset;
    return r;
}

void expect_same(const FileReading& on_threads, const FileReading& in_order) {
    EXPECT_EQ(on_threads.result, in_order.result);
    EXPECT_EQ(on_threads.offset, in_order.offset);
    EXPECT_TRUE(jflat_test::same_bytes(on_threads.output, in_order.output));
}

ParallelSettings settings_of(unsigned threads, std::size_t chunk, std::size_t per_thread = 2) {
    ParallelSettings p;
    p.threads = threads;
    p.chunk_size = chunk;
    p.chunks_per_thread = per_thread;
    return p;
}

// A document of several of the reader's blocks: a list of small objects,
// a member whose name is longer than many chunks (which the settling reads
// back from the file to cut inside it), a tail, and blanks after it.
struct Document {
    std::string text;
    std::uint64_t name_start; // the long name's first byte
    std::uint64_t bracket;    // of the object under it
    std::uint64_t tail;       // of the last member's array
};

Document document() {
    Document d;
    d.text = "{\"list\":[";
    for (int i = 0; i < 6000; ++i)
        d.text += "{\"id\":" + std::to_string(i) + ",\"name\":\"n\\\"" + std::to_string(i) + "\"},";
    d.text += "{}],\"";
    d.name_start = d.text.size();
    for (int i = 0; i < 3000; ++i) d.text += i % 9 ? "ab" : "\\\"";
    d.text += "\" : ";
    d.bracket = d.text.size();
    d.text += "{\"x\":[1,2,3],\"y\":{\"z\":[";
    for (int i = 0; i < 20000; ++i) d.text += std::to_string(i % 97) + ",";
    d.text += "0]}},\"tail\":";
    d.tail = d.text.size();
    d.text += "[";
    for (int i = 0; i < 3000; ++i) d.text += "true,";
    d.text += "null]}  \n  \n";
    return d;
}

struct Position {
    const char* where;
    std::uint64_t bad;
};

// Where the fault may lie, for chunks of chunk bytes.
std::vector<Position> positions(const Document& d, std::size_t chunk) {
    const std::uint64_t size = d.text.size();
    const std::uint64_t middle = std::max<std::uint64_t>(size / 2 / chunk * chunk, chunk);
    return {
        {"the first byte", 0},
        {"inside the first chunk's first read", 5},
        {"inside a chunk's first read", middle + chunk / 2},
        {"a chunk's first byte", middle},
        {"the byte before a chunk, which it is read with", middle - 1},
        {"a request's first byte", 2 * BLOCK},
        {"a request's last byte", 2 * BLOCK - 1},
        {"a block borrowed from a chunk", 3 * BLOCK + 100},
        {"inside a long name the settling reads back", d.name_start + 1000},
        {"the long name's opening quote", d.name_start - 1},
        {"between the long name and its bracket", d.bracket - 2},
        {"the bracket under the long name", d.bracket},
        {"the last piece", d.tail + 100},
        {"the last byte of the document", size - 7},
        {"the blanks after the document", size - 3},
        {"the file's last byte", size - 1},
    };
}

TEST(ReadFailure, TheThreadsEndWhereReadingInOrderMeetsTheFault) {
    const Document d = document();
    for (std::size_t chunk : {std::size_t(61), std::size_t(4096), std::size_t(BLOCK), std::size_t(2 * BLOCK)})
        for (const Position& at : positions(d, chunk))
            for (std::uint64_t length : {std::uint64_t(1), std::uint64_t(4096)}) {
                SCOPED_TRACE(std::string(at.where) + " (" + std::to_string(at.bad) + ", " + std::to_string(length) +
                             " bytes), chunks of " + std::to_string(chunk));
                Disk disk;
                disk.bytes = d.text;
                disk.bad = at.bad;
                disk.bad_length = length;
                FileReading in_order = read_in_order(disk, 0, true, FlattenSettings());
                // Where it lies in the document, not at its end, the
                // document is cut short there.
                if (at.bad > 0 && at.bad < d.tail + 200) {
                    EXPECT_EQ(in_order.result, jflat::FLATTEN_INVALID);
                    EXPECT_EQ(in_order.offset, at.bad);
                }
                // Two threads and four, in turn.
                const unsigned threads = length == 1 ? 2 : 4;
                expect_same(read_in_parallel(disk, 0, d.text.size(), settings_of(threads, chunk)), in_order);
                EXPECT_TRUE(disk.met_bad);
            }
}

// Past the size the file had when the reading began, in what the last
// piece reads of what was added since; and after a start inside the file.
TEST(ReadFailure, AFaultInWhatWasAddedOrAfterAStartInsideTheFile) {
    const Document d = document();
    const std::uint64_t seemed = d.text.size() - 3000;
    for (std::uint64_t bad : {seemed - 1, seemed, seemed + 1500, std::uint64_t(d.text.size() - 2)}) {
        SCOPED_TRACE(bad);
        Disk disk;
        disk.bytes = d.text;
        disk.bad = bad;
        FileReading in_order = read_in_order(disk, 0, true, FlattenSettings());
        expect_same(read_in_parallel(disk, 0, seemed, settings_of(3, 4096)), in_order);
    }
    for (std::uint64_t bad : {std::uint64_t(7), std::uint64_t(BLOCK + 6), std::uint64_t(BLOCK + 7), d.tail}) {
        SCOPED_TRACE(bad);
        Disk disk;
        disk.bytes = "garbage" + d.text;
        disk.bad = bad;
        FileReading in_order = read_in_order(disk, 7, true, FlattenSettings());
        expect_same(read_in_parallel(disk, 7, disk.bytes.size(), settings_of(3, 4096)), in_order);
    }
}

// The case as it was seen: a list of ones, unreadable from byte 4096 or
// from a byte inside a later chunk, on chunks of the program's own size.
TEST(ReadFailure, AListOfOnesKeepsTheRecordsBeforeTheFault) {
    std::string ones = "[";
    for (int i = 0; i < 400000; ++i) ones += "1,";
    ones.back() = ']';
    for (std::uint64_t bad : {std::uint64_t(4096), std::uint64_t(5 * 131072 + 12288)}) {
        SCOPED_TRACE(bad);
        Disk disk;
        disk.bytes = ones;
        disk.bad = bad;
        disk.bad_length = 4096;
        FileReading in_order = read_in_order(disk, 0, true, FlattenSettings());
        EXPECT_EQ(in_order.result, jflat::FLATTEN_INVALID);
        EXPECT_EQ(in_order.offset, bad);
        // A record for the list, then one for each 1 wholly before the fault.
        EXPECT_EQ(std::count(in_order.output.begin(), in_order.output.end(), '\n'), 1 + (bad - 1) / 2 + 1);
        expect_same(read_in_parallel(disk, 0, ones.size(), settings_of(4, 128u << 10, 1)), in_order);
    }
}

// After a read that stops short, reading in order asks for whole blocks
// from where it stopped: so the file is left at the end of the block that
// holds a fault further on where reading in order leaves it.
TEST(ReadFailure, AfterAReadThatStopsShortTheBlocksStartWhereItStopped) {
    const Document d = document();
    for (std::size_t chunk : {std::size_t(4096), std::size_t(2 * BLOCK)})
        for (std::uint64_t short_at : {std::uint64_t(1000), std::uint64_t(BLOCK + 12345), d.name_start + 7})
            for (std::uint64_t fault : {short_at + 1, short_at + BLOCK / 2, d.tail + 50}) {
                SCOPED_TRACE(std::to_string(short_at) + ", fault at " + std::to_string(fault) + ", chunks of " +
                             std::to_string(chunk));
                Disk disk;
                disk.bytes = d.text;
                disk.bytes[fault] = '\x01'; // wrong inside a string or out
                disk.short_at = short_at;
                FileReading in_order = read_in_order(disk, 0, true, FlattenSettings());
                ASSERT_EQ(in_order.result, jflat::FLATTEN_INVALID);
                expect_same(read_in_parallel(disk, 0, d.text.size(), settings_of(3, chunk)), in_order);
            }
}

// A piece refused memory is read again in order, with the rest of the
// file: that reading meets the fault after it where reading in order does.
TEST(ReadFailure, AStretchReadAgainInOrderMeetsTheFault) {
    Disk disk;
    disk.bytes = R"({"a":[1,2],")" + std::string(20000, 'n') + R"(":[3,")" + std::string(100000, 's') +
                 R"(\n",4],"z":[)";
    for (int i = 0; i < 15000; ++i) disk.bytes += "5,";
    disk.bytes += "6]}";
    disk.bad = disk.bytes.size() - 20000;
    FileReading in_order = read_in_order(disk, 0, true, FlattenSettings());
    ASSERT_EQ(in_order.result, jflat::FLATTEN_INVALID);
    std::size_t read_again = 0;
    for (std::size_t refuse = 0; refuse < 400; ++refuse) {
        SCOPED_TRACE(refuse);
        jflat_test::TrackingAllocator refusing;
        refusing.fail_at = refuse;
        jflat::Allocator allocator = refusing.seam();
        FileReading r;
        jflat::ParallelOutcome done =
            jflat::flatten_in_parallel(disk.file(), 0, disk.bytes.size(), FlattenSettings(),
                                       {jflat_test::append_output, &r.output}, settings_of(3, 4096), allocator);
        if (!done.ran) continue;
        r.result = done.outcome.result;
        r.offset = done.offset;
        if (r.result == jflat::FLATTEN_NO_MEMORY) {
            EXPECT_EQ(in_order.output.compare(0, r.output.size(), r.output), 0);
            continue;
        }
        expect_same(r, in_order);
        if (refusing.calls > refuse) ++read_again;
    }
    EXPECT_GT(read_again, 0u);
}

// A block that goes bad while the file is read, after the chunk that holds
// it was read: the settling, reading the long name back from the file to
// cut inside the object under it, meets the fault first. The threads then
// give what reading in order gives, as it would before the block went bad
// or after.
TEST(ReadFailure, ABlockThatGoesBadWhileReadGivesAReadingInOrder) {
    const Document d = document();
    bool settling_met_it = false;
    for (std::size_t chunk : {std::size_t(4096), std::size_t(2 * BLOCK)})
        for (std::uint64_t bad : {d.name_start + 10, d.name_start + 2000, d.bracket - 2})
            for (unsigned threads : {1u, 3u}) {
                SCOPED_TRACE(std::to_string(bad) + ", chunks of " + std::to_string(chunk) + ", " +
                             std::to_string(threads) + " threads");
                Disk disk;
                disk.bytes = d.text;
                disk.bad = bad;
                disk.goes_bad_after_read_from = bad / chunk * chunk - 1;
                disk.watched_end = d.bracket;
                FileReading before = read_in_order(disk, 0, false, FlattenSettings());
                FileReading after = read_in_order(disk, 0, true, FlattenSettings());
                FileReading r = read_in_parallel(disk, 0, d.text.size(), settings_of(threads, chunk, 1));
                EXPECT_TRUE(r == before || r == after)
                    << r.result << " at " << r.offset << ", " << r.output.size() << " bytes; in order "
                    << before.output.size() << " or " << after.output.size();
                if (disk.watched_met_bad) settling_met_it = true;
            }
    EXPECT_TRUE(settling_met_it);
}

// read_at's loop over the system's reads: interruptions and reads that
// stop short are read on, and what was read before an error is handed
// over, the error being the next read's.
TEST(ReadFailure, ReadAtHandsOverWhatItReadBeforeAnError) {
    Disk disk;
    for (int i = 0; i < 50000; ++i) disk.bytes += static_cast<char>(mix(i));
    disk.bad = 30000;
    std::vector<unsigned char> buffer(disk.bytes.size());
    for (int round = 0; round < 200; ++round) {
        std::uint64_t from = mix(round) % disk.bytes.size();
        std::size_t capacity = 1 + mix(round + 1000) % 40000;
        std::ptrdiff_t got = Disk::read_at(&disk, from, buffer.data(), capacity);
        std::uint64_t end = std::min<std::uint64_t>(from + capacity, disk.bytes.size());
        if (from <= disk.bad && disk.bad < end) end = disk.bad;
        SCOPED_TRACE(std::to_string(from) + " " + std::to_string(capacity));
        if (from == disk.bad) {
            EXPECT_EQ(got, -1);
            continue;
        }
        ASSERT_EQ(got, static_cast<std::ptrdiff_t>(end - from));
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), disk.bytes.substr(from, got));
    }
}

} // namespace
