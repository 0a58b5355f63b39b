// The cost of records as data, in the process: each document named is read
// from memory and flattened three ways, in alternating rounds (--rounds N,
// default 11):
//   flatten   to a sink that discards the records;
//   batches   flatten_record_batches, --batch N records a call (default
//             256), the callback reading each view's lengths and counts;
//   single    flatten_records, a view per call, read the same way.
// Prints, per document, the median seconds of each and the ratios of the
// two to flatten. --only flatten|batches|single runs that way alone (for a
// profiler), and prints its median; with the document "-" it reads standard
// input as it comes, once, for a measure of peak memory:
//   measure -i big.json -- views_time --only single -
// Built with the library it times, by the
// main project:
//   cmake --build build-release --target views_time
//   build-release/views_time build-release/bench-corpus/*.json
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jflat/jflat.hpp"

namespace {

bool read_file(const char* path, std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    bool read = !std::ferror(f);
    std::fclose(f);
    return read;
}

// What the callbacks read of each view, summed so that it is read.
struct Seen {
    std::size_t records = 0;
    std::size_t bytes = 0;
};

bool discard(void* context, const char*, std::size_t length) noexcept {
    static_cast<Seen*>(context)->bytes += length;
    return true;
}

bool take_batch(void* context, const jflat_record* records, std::size_t count) noexcept {
    Seen& seen = *static_cast<Seen*>(context);
    for (std::size_t i = 0; i < count; ++i)
        seen.bytes += records[i].value_length + records[i].segment_count + records[i].record_length;
    seen.records += count;
    return true;
}

bool take_view(void* context, const jflat::RecordView& view) noexcept {
    Seen& seen = *static_cast<Seen*>(context);
    seen.bytes += view.value_length + view.path_length;
    ++seen.records;
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 11;
    std::size_t batch = 256;
    int only = -1;
    int first = 1;
    for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
        if (!std::strcmp(argv[first], "--rounds")) rounds = std::atoi(argv[first + 1]);
        else if (!std::strcmp(argv[first], "--batch")) batch = std::strtoul(argv[first + 1], nullptr, 10);
        else if (!std::strcmp(argv[first], "--only"))
            only = !std::strcmp(argv[first + 1], "flatten") ? 0 : !std::strcmp(argv[first + 1], "batches") ? 1
                 : !std::strcmp(argv[first + 1], "single")  ? 2 : 3;
        else break;
    }
    if (first >= argc || rounds < 1 || batch < 1 || only == 3) {
        std::fprintf(stderr, "usage: views_time [--rounds N] [--batch N] [--only flatten|batches|single] DOCUMENT...\n");
        return 2;
    }
    std::printf("%-24s %9s %9s %9s %9s %9s %9s\n", "document", "MB", "flatten s", "batches s", "single s",
                "batch/fl", "single/fl");
    for (int d = first; d < argc; ++d) {
        if (!std::strcmp(argv[d], "-")) {
            if (only < 0) {
                std::fprintf(stderr, "views_time: standard input is read by one way alone (--only)\n");
                return 2;
            }
            jflat::FdSource in;
            in.fd = 0;
            Seen seen;
            jflat::FlattenSettings settings;
            int result = only == 0   ? jflat::flatten(in.source(), settings, jflat::OutputSink{discard, &seen}).result
                         : only == 1 ? jflat::flatten_record_batches(in.source(), settings, batch, take_batch, &seen).result
                                     : jflat::flatten_records(in.source(), settings, take_view, &seen).result;
            if (result != jflat::FLATTEN_OK) {
                std::fprintf(stderr, "views_time: standard input: result %d\n", result);
                return 1;
            }
            continue;
        }
        std::vector<unsigned char> bytes;
        if (!read_file(argv[d], bytes)) {
            std::fprintf(stderr, "views_time: cannot read %s\n", argv[d]);
            return 1;
        }
        std::vector<double> t_flatten, t_batches, t_single;
        std::size_t records[3] = {0, 0, 0};
        for (int round = 0; round < rounds; ++round) {
            for (int way = 0; way < 3; ++way) {
                if (only >= 0 && way != only) continue;
                jflat::MemorySource memory;
                memory.data = bytes.data();
                memory.size = bytes.size();
                Seen seen;
                jflat::FlattenSettings settings;
                auto start = std::chrono::steady_clock::now();
                int result;
                if (way == 0)
                    result = jflat::flatten(memory.source(), settings, jflat::OutputSink{discard, &seen}).result;
                else if (way == 1)
                    result = jflat::flatten_record_batches(memory.source(), settings, batch, take_batch, &seen).result;
                else
                    result = jflat::flatten_records(memory.source(), settings, take_view, &seen).result;
                double t = seconds_since(start);
                if (result != jflat::FLATTEN_OK) {
                    std::fprintf(stderr, "views_time: %s: result %d\n", argv[d], result);
                    return 1;
                }
                (way == 0 ? t_flatten : way == 1 ? t_batches : t_single).push_back(t);
                records[way] = seen.records;
            }
        }
        if (only >= 0) {
            const std::vector<double>& t = only == 0 ? t_flatten : only == 1 ? t_batches : t_single;
            std::printf("%s: %.4f s\n", argv[d], median(t));
            continue;
        }
        if (records[1] != records[2] || records[1] == 0) {
            std::fprintf(stderr, "views_time: %s: %zu records in batches, %zu one by one\n", argv[d], records[1],
                         records[2]);
            return 1;
        }
        const char* name = std::strrchr(argv[d], '/');
        double f = median(t_flatten), b = median(t_batches), s = median(t_single);
        std::printf("%-24s %9.1f %9.4f %9.4f %9.4f %9.2f %9.2f\n", name ? name + 1 : argv[d], bytes.size() / 1e6,
                    f, b, s, b / f, s / f);
    }
    return 0;
}
