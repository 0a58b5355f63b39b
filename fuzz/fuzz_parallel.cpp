// libFuzzer target: a document read on threads gives what reading it in
// order gives: the same records, outcome and final offset.
//
// Input layout: byte 0 chooses the settings, byte 1 the chunk size (1 to
// 256), byte 2 the output share (0 to 255 bytes times 4, so that outputs
// also go straight through), byte 3 a read error (below 128: at that offset
// of the document; otherwise none). The rest is the document. Inputs
// shorter than four bytes are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "parallel_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    jflat::FlattenSettings settings;
    settings.show_index = data[0] & 1;
    settings.raw_output = data[0] & 2;
    if (data[0] & 4) {
        settings.text_writer = jflat::WRITE_STRIPPED;
        settings.field_separator = data[0] & 8 ? ',' : '\t';
        settings.record_separator = data[0] & 16 ? ';' : '\n';
    }
    jflat::ParallelSettings parallel;
    parallel.threads = 1 + data[0] % 3;
    parallel.chunk_size = 1 + data[1];
    parallel.chunks_per_thread = 1 + (data[0] >> 6);
    parallel.output_share = 4 * data[2];
    jflat_test::FakeFile file{std::string(reinterpret_cast<const char*>(data) + 4, size - 4)};
    if (data[3] < 128) file.failing_offset = data[3];

    jflat_test::Reading in_order = jflat_test::read_in_order(file, 0, settings);
    bool ran = false;
    jflat_test::Reading on_threads =
        jflat_test::read_in_parallel(file, 0, file.bytes.size(), settings, parallel, ran);
    if (!ran) {
        if (!file.bytes.empty() || !on_threads.output.empty()) std::abort();
        return 0;
    }
    if (!(on_threads == in_order)) std::abort();
    return 0;
}
