// A document read both ways, in order (flatten from an input source that
// reads the file as a descriptor would, 64 KiB at a time) and on several
// threads (flatten_in_parallel), from a file in memory that can fail at an
// offset or be shorter than it said: so that tests and the fuzz target can
// compare the records, the outcome and where the file was left.
#ifndef JFLAT_TESTS_PARALLEL_READING_H
#define JFLAT_TESTS_PARALLEL_READING_H

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "jflat/flatten.h"
#include "parallel/parallel_flatten.h"

namespace jflat_test {

// A keeper of the blocks a reading leaves at exit (ParallelSettings::
// left_at_exit) that collects them into a std::vector<void*>.
inline bool collect_block(void* context, void* block) noexcept {
    static_cast<std::vector<void*>*>(context)->push_back(block);
    return true;
}

struct FakeFile {
    std::string bytes;
    // A read that covers this offset fails, as a bad block of a disk does.
    std::uint64_t failing_offset = std::numeric_limits<std::uint64_t>::max();

    static std::ptrdiff_t read_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t capacity) {
        const FakeFile& f = *static_cast<const FakeFile*>(context);
        if (f.failing_offset >= offset && f.failing_offset - offset < capacity && f.failing_offset < f.bytes.size())
            return -1;
        if (offset >= f.bytes.size()) return 0;
        std::size_t take = f.bytes.size() - offset < capacity ? f.bytes.size() - offset : capacity;
        std::memcpy(buffer, f.bytes.data() + offset, take);
        return static_cast<std::ptrdiff_t>(take);
    }
    jflat::PositionedFile file() const { return {read_at, const_cast<FakeFile*>(this)}; }
};

struct FileReading {
    std::string output;
    int result = -1;
    std::uint64_t offset = 0;
    bool operator==(const FileReading& o) const {
        return output == o.output && result == o.result && offset == o.offset;
    }
};

inline bool append_output(void* context, const char* bytes, std::size_t length) noexcept {
    static_cast<std::string*>(context)->append(bytes, length);
    return true;
}

// The file as read(2) reads a descriptor from start, each read taking what
// the file gives from where the last one stopped; position counts the
// bytes handed over.
struct SequentialReader {
    const FakeFile* file;
    std::uint64_t position;
    static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
        SequentialReader& s = *static_cast<SequentialReader*>(context);
        std::ptrdiff_t got = FakeFile::read_at(const_cast<FakeFile*>(s.file), s.position, buffer, capacity);
        if (got > 0) s.position += static_cast<std::uint64_t>(got);
        return got;
    }
    jflat::InputSource source() { return {read, this}; }
};

// The file read in order from start.
inline FileReading read_in_order(const FakeFile& file, std::uint64_t start, const jflat::FlattenSettings& settings,
                                 const jflat::Allocator& allocator = jflat::default_allocator()) {
    SequentialReader sequential = {&file, start};
    FileReading r;
    r.result = jflat::flatten(sequential.source(), settings, {append_output, &r.output}, allocator).result;
    r.offset = sequential.position;
    return r;
}

// The same on threads; size is what the file's size seemed to be when the
// reading began. ran tells whether it was read on threads at all.
inline FileReading read_in_parallel(const FakeFile& file, std::uint64_t start, std::uint64_t size,
                                    const jflat::FlattenSettings& settings, const jflat::ParallelSettings& parallel,
                                    bool& ran, const jflat::Allocator& allocator = jflat::default_allocator()) {
    FileReading r;
    jflat::ParallelOutcome done = jflat::flatten_in_parallel(file.file(), start, size, settings,
                                                             {append_output, &r.output}, parallel, allocator);
    ran = done.ran;
    r.result = done.outcome.result;
    r.offset = done.offset;
    return r;
}

} // namespace jflat_test

#endif
