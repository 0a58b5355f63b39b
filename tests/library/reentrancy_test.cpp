// Two flatteners and two unflatteners at once, on four threads, each with
// settings of its own: every one writes the very bytes it writes alone.
// CI runs this under ThreadSanitizer too.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jflat/jflat.hpp"

namespace {

// A compact document of some 400 KB: objects in arrays, escapes, numbers,
// deep paths, so that each run fills many blocks and renders many paths.
std::string test_document() {
    std::string d = "{\"items\":[";
    for (int i = 0; i < 3000; ++i) {
        if (i) d += ",";
        d += "{\"id\":" + std::to_string(i) + ",\"name\":\"item\\t" + std::to_string(i) +
             "\",\"tags\":[\"a\\\\b\",\"c.d\",true,null],\"deep\":{\"x\":[[" + std::to_string(i * 7) +
             ",-1.5e3]],\"y\\ny\":\"z\"}}";
    }
    return d + "],\"end\":\"\xc3\xa9\"}";
}

// Each thread waits for the others before its first read, so that all four
// runs are under way at once, and reads in small chunks, so that they
// interleave.
struct Gate {
    std::atomic<int> waiting{0};
    int parties = 0;
    void arrive_and_wait() {
        waiting.fetch_add(1);
        while (waiting.load() < parties) std::this_thread::yield();
    }
};

struct Source {
    const std::string* bytes;
    Gate* gate;
    std::size_t position = 0;
    static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
        auto& self = *static_cast<Source*>(context);
        if (self.position == 0 && self.gate) self.gate->arrive_and_wait();
        std::size_t take = std::min({capacity, self.bytes->size() - self.position, std::size_t(3000)});
        std::memcpy(buffer, self.bytes->data() + self.position, take);
        self.position += take;
        return static_cast<std::ptrdiff_t>(take);
    }
};

bool append(void* context, const char* bytes, std::size_t length) noexcept {
    static_cast<std::string*>(context)->append(bytes, length);
    return true;
}

struct Job {
    const std::string* input;
    bool flattens;
    jflat::FlattenSettings flatten_settings;
    jflat::UnflattenSettings unflatten_settings;
    std::string output;
    int result = -1;

    Job(const std::string& from, const jflat::FlattenSettings& settings)
        : input(&from), flattens(true), flatten_settings(settings) {}
    Job(const std::string& from, const jflat::UnflattenSettings& settings)
        : input(&from), flattens(false), unflatten_settings(settings) {}

    void run(Gate* gate) {
        Source source{input, gate};
        jflat::InputSource in{Source::read, &source};
        jflat::OutputSink out{append, &output};
        output.clear();
        result = flattens ? jflat::flatten(in, flatten_settings, out).result
                          : jflat::unflatten(in, unflatten_settings, out).result;
    }
};

TEST(Reentrancy, FourRunsAtOnceEachWriteTheirOwnBytes) {
    const std::string document = test_document();
    jflat::FlattenSettings plain;
    jflat::FlattenSettings stripped;
    stripped.show_index = true;
    stripped.raw_output = true;
    stripped.text_writer = jflat::WRITE_STRIPPED;
    stripped.field_separator = ',';
    stripped.record_separator = ';';

    // The records each unflattener reads, and the JSON it makes of them.
    Job make_records(document, plain);
    make_records.run(nullptr);
    Job make_stripped(document, stripped);
    make_stripped.run(nullptr);
    ASSERT_EQ(make_records.result, jflat::FLATTEN_OK);
    ASSERT_EQ(make_stripped.result, jflat::FLATTEN_OK);
    jflat::UnflattenSettings pretty;
    jflat::UnflattenSettings compact;
    compact.compact = true;
    compact.escaped = false;
    compact.field_separator = ',';
    compact.record_separator = ';';

    std::vector<Job> jobs = {
        Job(document, plain),
        Job(document, stripped),
        Job(make_records.output, pretty),
        Job(make_stripped.output, compact),
    };
    // Each alone first: what it must write at once with the others.
    std::vector<std::string> expected;
    for (Job& job : jobs) {
        job.run(nullptr);
        ASSERT_EQ(job.result, 0);
        expected.push_back(job.output);
    }
    ASSERT_EQ(expected[0], make_records.output);
    // No name or value here holds a separator or a byte that either writer
    // drops: junflat gives the document back from the stripped records.
    ASSERT_EQ(expected[3], document + "\n");

    for (int round = 0; round < 3; ++round) {
        Gate gate;
        gate.parties = static_cast<int>(jobs.size());
        std::vector<std::thread> threads;
        for (Job& job : jobs) threads.emplace_back([&job, &gate] { job.run(&gate); });
        for (std::thread& t : threads) t.join();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", job " + std::to_string(i));
            EXPECT_EQ(jobs[i].result, 0);
            EXPECT_TRUE(jobs[i].output == expected[i]) << jobs[i].output.size() << " bytes, not " << expected[i].size();
        }
    }
}

} // namespace
