// The reading of a chunk both ways once more, built for x86-64 processors
// with AVX2 and its kin (CMakeLists.txt gives this file their flags):
// masks of 64 bytes from two vectors, the running parity of the quotes in
// one carry-less product, every count of bits in one instruction.
// read_chunk_both_ways() calls it only where the processor has them all.
#include "parallel/chunk_blocks.h"

namespace jflat {

void read_both_ways_avx2(const unsigned char* bytes, std::size_t count, std::uint64_t offset, bool document_start,
                         ChunkReading& outside, ChunkReading& inside) {
    read_both_ways(bytes, count, offset, document_start, outside, inside);
}

} // namespace jflat
