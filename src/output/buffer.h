// The output block buffer: records are assembled here and written to the
// sink in large blocks.
#ifndef JFLAT_OUTPUT_BUFFER_H
#define JFLAT_OUTPUT_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "output/sink.h"

namespace jflat {

constexpr std::size_t OUTPUT_BLOCK_SIZE = 64 * 1024;
// Writers may store a whole vector beyond what they reserved.
constexpr std::size_t OUTPUT_SLACK = 64;

struct OutputBuffer {
    std::size_t used = 0;
    bool failed = false;       // a write to the sink has failed
    OutputSink sink;
    char data[OUTPUT_BLOCK_SIZE + OUTPUT_SLACK];
};

extern OutputBuffer output_buffer;

// Hands the block to the sink and empties it; a failure is remembered.
void write_out_block();

// Room for count bytes (at most OUTPUT_BLOCK_SIZE) at the returned pointer.
inline char* reserve_output(std::size_t count) {
    if (OUTPUT_BLOCK_SIZE - output_buffer.used < count) write_out_block();
    return output_buffer.data + output_buffer.used;
}

inline void commit_output(char* end) {
    output_buffer.used = static_cast<std::size_t>(end - output_buffer.data);
}

inline void put_output(char c) {
    if (output_buffer.used == OUTPUT_BLOCK_SIZE) write_out_block();
    output_buffer.data[output_buffer.used++] = c;
}

void write_output_slow(const char* bytes, std::size_t count);

inline void write_output(const char* bytes, std::size_t count) {
    if (OUTPUT_BLOCK_SIZE - output_buffer.used >= count) {
        std::memcpy(output_buffer.data + output_buffer.used, bytes, count);
        output_buffer.used += count;
    } else {
        write_output_slow(bytes, count);
    }
}

} // namespace jflat

#endif
