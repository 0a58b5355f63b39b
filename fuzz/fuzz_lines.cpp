// libFuzzer target: JSON Lines. Read on threads they give what reading them
// in order gives (the records, result, line, offset and final position),
// from a file that may have an unreadable byte or be shorter than it
// seemed; in order, the same at any read size; and where the lines also
// read whole as one array (their CR taken off, the blank ones left out),
// the records of that array less its first, and before a bad line the
// records of the lines before it as one array. The input layout is in
// fuzz/README.md, under fuzz_lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz_support.h"
#include "jflat/flatten.h"
#include "parallel/parallel_lines.h"

namespace {

using jflat_fuzz::require;

constexpr std::size_t HEADER = 6;

// The file; its byte at bad cannot be read: a read that covers it fails.
struct File {
    std::string bytes;
    std::uint64_t bad = std::numeric_limits<std::uint64_t>::max();

    static std::ptrdiff_t read_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
        const File& f = *static_cast<const File*>(context);
        if (f.bad < f.bytes.size() && f.bad >= offset && f.bad - offset < capacity) return -1;
        if (offset >= f.bytes.size()) return 0;
        std::size_t take = f.bytes.size() - offset < capacity ? static_cast<std::size_t>(f.bytes.size() - offset)
                                                              : capacity;
        std::memcpy(buffer, f.bytes.data() + offset, take);
        return static_cast<std::ptrdiff_t>(take);
    }
    jflat::PositionedFile positioned() const { return {read_at, const_cast<File*>(this)}; }
};

struct Reading {
    std::string output;
    jflat::FlattenOutcome outcome;
    std::uint64_t position = 0;
};

// As read(2) reads a descriptor of the file, at most most bytes a read
// (0: as many as asked).
Reading read_in_order(const File& file, const jflat::FlattenSettings& settings, std::size_t most) {
    struct Descriptor {
        const File* file;
        std::uint64_t position;
        std::size_t most;
        static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) {
            Descriptor& d = *static_cast<Descriptor*>(context);
            if (d.most && capacity > d.most) capacity = d.most;
            std::ptrdiff_t got = File::read_at(const_cast<File*>(d.file), d.position, buffer, capacity);
            if (got > 0) d.position += static_cast<std::uint64_t>(got);
            return got;
        }
    } descriptor = {&file, 0, most};
    Reading r;
    r.outcome = jflat::flatten({Descriptor::read, &descriptor}, settings, jflat_fuzz::collector(r.output));
    r.position = descriptor.position;
    return r;
}

bool same(const Reading& a, const Reading& b, bool position_too) {
    return a.output == b.output && a.outcome.result == b.outcome.result && a.outcome.line == b.outcome.line &&
           a.outcome.offset == b.outcome.offset && (!position_too || a.position == b.position);
}

// The lines before line stop (from 1; 0: all) as one array, as the
// README's recipe makes it, read as one document: its result, and its
// records less the first.
int as_one_array(const std::string& lines, std::uint64_t stop, const jflat::FlattenSettings& lines_settings,
                 std::string& records) {
    std::string array = "[";
    std::size_t start = 0, elements = 0;
    for (std::uint64_t line = 1; start < lines.size() && line != stop; ++line) {
        std::size_t lf = lines.find('\n', start);
        std::string text = lines.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        start = lf == std::string::npos ? lines.size() : lf + 1;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        array += (elements++ ? "," : "") + text;
    }
    array += "]";
    jflat::FlattenSettings settings = lines_settings;
    settings.lines = false;
    jflat::MemorySource memory = jflat_fuzz::memory_of(reinterpret_cast<const std::uint8_t*>(array.data()),
                                                        array.size(), 0);
    std::string all;
    int result = jflat::flatten(memory.source(), settings, jflat_fuzz::collector(all)).result;
    std::size_t first = all.find('\n');
    records = first == std::string::npos ? std::string() : all.substr(first + 1);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER) return 0;
    jflat::FlattenSettings settings;
    settings.lines = true;
    settings.show_index = data[0] & 1;
    settings.raw_output = data[0] & 2;
    jflat::LinesSettings parallel;
    parallel.threads = 1 + (data[0] >> 2 & 3);
    parallel.pieces_per_thread = 1 + (data[0] >> 4 & 3);
    static const std::size_t piece_sizes[8] = {1, 2, 3, 7, 16, 100, 4096, 70000};
    parallel.piece_size = piece_sizes[data[1] & 7];
    std::size_t read_size = jflat_fuzz::read_sizes[data[1] >> 3 & 7];

    File file;
    file.bytes.assign(reinterpret_cast<const char*>(data + HEADER), size - HEADER);
    // Long lines from a short input: the lines repeated up to 64 times.
    for (unsigned copies = data[5] & 63, i = 0; i < copies && file.bytes.size() < (256u << 10); ++i)
        file.bytes.append(reinterpret_cast<const char*>(data + HEADER), size - HEADER);
    const std::uint64_t length = file.bytes.size();
    if (data[1] & 0x40 && length) file.bad = (data[2] | std::uint64_t(data[3]) << 8) % length;
    // The size the reading is told: the length, or more (it was cut short
    // since).
    std::uint64_t told = length + (data[1] & 0x80 ? data[4] : 0);
    if (told == 0) return 0;

    Reading in_order = read_in_order(file, settings, 0);
    // An unreadable byte stops reads of other sizes elsewhere.
    if (file.bad >= length)
        require(same(read_in_order(file, settings, read_size), in_order, false),
                "the lines read in order differ with the read size");

    Reading threads;
    jflat::ParallelOutcome done = jflat::flatten_lines_in_parallel(file.positioned(), 0, told, settings,
                                                                   jflat_fuzz::collector(threads.output), parallel);
    if (done.ran) {
        threads.outcome = done.outcome;
        threads.position = done.offset;
        require(same(threads, in_order, true), "the lines read on threads differ from reading them in order");
    } else {
        require(threads.output.empty(), "a reading on threads that did not run wrote records");
    }

    if (file.bad < length) return 0;
    const jflat::FlattenOutcome& o = in_order.outcome;
    require(o.result == jflat::FLATTEN_OK || o.result == jflat::FLATTEN_INVALID, "lines end well or on a bad line");
    require((o.result == jflat::FLATTEN_INVALID) == (o.line != 0), "a bad line, and only one, has a number");
    std::string records;
    if (o.result == jflat::FLATTEN_OK) {
        if (as_one_array(file.bytes, 0, settings, records) == jflat::FLATTEN_OK)
            require(in_order.output == records, "the lines' records are not those of the lines as one array");
    } else if (as_one_array(file.bytes, o.line, settings, records) == jflat::FLATTEN_OK) {
        require(in_order.output.compare(0, records.size(), records) == 0,
                "the records before a bad line are not those of the lines before it as one array");
    }
    return 0;
}
