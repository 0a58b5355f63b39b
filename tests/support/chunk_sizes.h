// How many bytes a test's memory source hands the reader per read.
#ifndef JFLAT_TESTS_CHUNK_SIZES_H
#define JFLAT_TESTS_CHUNK_SIZES_H

#include <cstddef>

namespace jflat_test {

// 0 hands over the whole document at once. The small sizes put a read
// boundary at every offset of a short token, an escape or a literal; 16 and
// 64 at the edges of the reader's vectors; the larger ones, which are no
// power of two, let long names and strings cross reads at odd offsets, each
// read well inside one of the reader's blocks.
inline constexpr std::size_t chunk_sizes[] = {0, 1, 2, 3, 5, 7, 16, 64, 100, 1000, 4095};

} // namespace jflat_test

#endif
