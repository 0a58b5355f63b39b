// The chunk scan's time, in the process: each document named, repeated to
// 64 MiB (--size N MiB), read both ways chunk by chunk, in chunks of the
// size a reading on several CPUs takes, by the scan this processor runs
// best (as a run picks it), on one thread. Prints the median and the
// fastest of the rounds (--rounds N, default 21) for each document. Built
// with the library it times, by the main project:
//   cmake --build build-release --target chunk_scan_time
//   taskset -c 3 build-release/chunk_scan_time build-release/bench-corpus/*.json
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "parallel/chunk_scan.h"
#include "parallel/parallel_flatten.h"

namespace {

bool read_file(const char* path, std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    bool read = !std::ferror(f);
    std::fclose(f);
    return read && !bytes.empty();
}

} // namespace

int main(int argc, char** argv) {
    std::size_t size = std::size_t(64) << 20;
    int rounds = 21;
    int first = 1;
    for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
        if (!std::strcmp(argv[first], "--size")) size = std::strtoul(argv[first + 1], nullptr, 10) << 20;
        else if (!std::strcmp(argv[first], "--rounds")) rounds = std::atoi(argv[first + 1]);
        else break;
    }
    if (first >= argc || size == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: chunk_scan_time [--size MIB] [--rounds N] DOCUMENT...\n");
        return 2;
    }
    const std::size_t chunk = jflat::ParallelSettings().chunk_size;
    const jflat::ChunkScanner scanner = jflat::chunk_scanner();
    static jflat::ChunkReading outside, inside;
    for (int d = first; d < argc; ++d) {
        std::vector<unsigned char> document;
        if (!read_file(argv[d], document)) {
            std::fprintf(stderr, "chunk_scan_time: cannot read %s\n", argv[d]);
            return 1;
        }
        std::vector<unsigned char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = document[i % document.size()];
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            auto start = std::chrono::steady_clock::now();
            for (std::size_t at = 0; at < size; at += chunk) {
                std::size_t length = size - at < chunk ? size - at : chunk;
                jflat::read_chunk_both_ways(scanner, bytes.data() + at, length, at, at == 0, outside, inside);
            }
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        double median = times[times.size() / 2];
        std::printf("%s: %zu MiB, median %.2f ms (%.0f MB/s), fastest %.2f ms\n", argv[d], size >> 20, median,
                    size / median / 1000, times[0]);
    }
    return 0;
}
