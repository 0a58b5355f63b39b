// The reading of a chunk both ways once more, on the blocks of x86-64
// processors with AVX2 and its kin (vectors/avx2.h; CMakeLists.txt gives
// this file their flags). chunk_scanner() picks it only where the
// processor has them all.
#include "parallel/chunk_blocks.h"
#include "vectors/avx2.h"

namespace jflat {

void read_both_ways_avx2(const unsigned char* bytes, std::size_t count, std::uint64_t offset, bool document_start,
                         ChunkReading& outside, ChunkReading& inside) {
    read_both_ways<avx2_vectors::Blocks>(bytes, count, offset, document_start, outside, inside);
}

} // namespace jflat
