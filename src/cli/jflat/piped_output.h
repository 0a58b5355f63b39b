// Standard output into a pipe, gathered into larger writes while the input
// keeps coming, and written out whenever the input makes the program wait.
//
// Each write into a pipe wakes the program that reads it, and each costs a
// system call: in a pipeline of fast programs those costs outweigh the
// program's own work. The flattener hands over blocks of records as they
// fill; here they are kept until GATHERED_SIZE bytes are waiting, but never
// while the program waits for input, so a document that arrives slowly shows
// its records no later than when each block was handed over.
#ifndef JFLAT_PIPED_OUTPUT_H
#define JFLAT_PIPED_OUTPUT_H

#include <cstddef>

#include "jflat/allocator.h"
#include "jflat/input.h"
#include "jflat/output.h"

namespace jflat {

constexpr std::size_t GATHERED_SIZE = 256 * 1024;

class PipedOutput {
public:
    // Gathers only if it gets its block from allocator; writes each block
    // as it comes otherwise.
    explicit PipedOutput(const Allocator& allocator);
    ~PipedOutput();
    PipedOutput(const PipedOutput&) = delete;
    PipedOutput& operator=(const PipedOutput&) = delete;

    // Where the flattener writes to, and where it reads from: standard
    // output and standard input, through this.
    OutputSink sink() { return {gather, this}; }
    InputSource source() { return {read_input, this}; }

    // Writes out what is gathered. Returns false if this or an earlier
    // write failed.
    bool flush();

private:
    static bool gather(void* context, const char* bytes, std::size_t length) noexcept;
    static std::ptrdiff_t read_input(void* context, unsigned char* buffer, std::size_t capacity) noexcept;

    const Allocator& allocator_;
    char* bytes_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

} // namespace jflat

#endif
