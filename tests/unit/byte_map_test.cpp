// Names and values the reader puts straight through the writer's byte map
// must give the very records that decoding them and writing them through
// the writer gives: under every writer setting, however the input is split,
// and for texts that cross a block of input, which stay decoded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "captured_output.h"
#include "chunk_sizes.h"
#include "output/output.h"
#include "reader/reader.h"

namespace {

using jflat_test::capture;
using jflat_test::captured;
using jflat_test::chunk_sizes;

struct Settings {
    const char* name;
    bool raw;
    bool stripped;
    int fs;
    int rs;
    bool map_applied; // whether the reader can apply the writer's byte map
};

void PrintTo(const Settings& s, std::ostream* os) { *os << s.name; }

jflat::FlattenSettings settings_of(const Settings& s) {
    jflat::FlattenSettings settings;
    settings.raw_output = s.raw;
    settings.text_writer = s.stripped ? jflat::WRITE_STRIPPED : jflat::WRITE_ESCAPED;
    settings.field_separator = static_cast<unsigned char>(s.fs);
    settings.record_separator = static_cast<unsigned char>(s.rs);
    return settings;
}

// The record writer, and the names and string values marked as mapped that
// it was handed.
struct CountingWriter {
    jflat::RecordWriter writer;
    std::size_t texts_mapped = 0;

    static bool write(void* context, const jflat::PathNode* nodes, std::size_t n, const char* value,
                      std::size_t length) {
        auto& self = *static_cast<CountingWriter*>(context);
        const jflat::PathNode& own = nodes[n - 1];
        if (own.name_mapped && own.name_length) ++self.texts_mapped;
        if (own.type == jflat::TYPE_STRING && own.value_mapped) ++self.texts_mapped;
        return jflat::write_record(&self.writer, nodes, n, value, length);
    }
};

struct Records {
    std::string bytes; // the result and the records
    std::size_t texts_mapped;
};

// The records under settings, with the writer's byte map given to the
// reader as flatten gives it, or without.
Records records(const jflat::FlattenSettings& settings, const std::string& document, std::size_t chunk,
                bool with_map) {
    auto counting = std::unique_ptr<CountingWriter>(new CountingWriter{{settings, jflat_test::capture_sink()}});
    captured.clear();
    jflat::MemorySource memory;
    memory.data = reinterpret_cast<const unsigned char*>(document.data());
    memory.size = document.size();
    memory.chunk = chunk;
    int result = jflat::read_json(CountingWriter::write, counting.get(), memory.source(), jflat::default_allocator(),
                                  with_map ? counting->writer.byte_map() : nullptr);
    EXPECT_TRUE(counting->writer.output.flush());
    return {std::to_string(result) + "\n" + captured, counting->texts_mapped};
}

// Strings of every kind of byte and escape, as values and as names.
std::vector<std::string> documents() {
    std::vector<std::string> texts = {
        "plain",
        "with a DEL \x7f here",
        "\x7f",
        "\\n\\t\\\\\\\"\\/\\b\\f\\r",
        "\\u0000\\u0009\\u000a\\u000D\\u001f\\u005c\\u007f\\u0022\\u002f",
        "caf\\u00e9 \\u30c4 \\ud83d\\ude00 raw \xc3\xa9",
        "lone \\ud800 then \\ud800\\n and \\udc00",
        "comma, dot. slash/ tab\\t x",
        "\xe9 high \xff bytes",
    };
    // Numbers and literals are handed over as read: a map that changes one
    // of their bytes (a separator "1" or "e") must not leave them as read.
    std::vector<std::string> out = {"{\"true\":true,\"n1\":[1,-0.5e+10,false,null,\"1e\",{}]}", "-1E1", "true"};
    for (const std::string& t : texts) {
        out.push_back("[\"" + t + "\"]");
        out.push_back("{\"" + t + "\":{\"" + t + "\":\"" + t + "\"}}");
    }
    // Long strings full of escapes and DEL bytes, so that some cross the
    // reader's blocks of input, as values and as names.
    std::string long_text;
    for (int i = 0; long_text.size() < 150000; ++i)
        long_text += i % 3 ? "ab\\n\x7f\\u00e9/," : "\\\\ cd \\ud83d\\ude00 ";
    out.push_back("{\"" + long_text + "\":[\"" + long_text + "\",\"x\",{\"" + long_text + "\":1}]}");
    std::string many = "[";
    for (int i = 0; i < 20000; ++i) many += "\"a\\tb" + std::to_string(i) + "\x7f\",";
    out.push_back(many + "\"end\"]");
    // Invalid ones: the records before the fault are the same.
    out.push_back("[\"ok\\n\",\"bad \\x\"]");
    out.push_back("{\"a\\u00e9\":\"b\x01\"}");
    return out;
}

const Settings settings[] = {
    {"Escaped", false, false, '\t', '\n', true},
    {"EscapedRaw", true, false, '\t', '\n', true},
    {"StrippedTabs", false, true, '\t', '\n', true},
    {"StrippedDel", false, true, 0x7f, '\n', true},
    {"StrippedRawComma", true, true, ',', '\n', true},
    {"StrippedRawDigit", true, true, '1', '\n', true},
    {"StrippedRawLetter", true, true, 'e', '\n', true},
    // Two plain bytes that change (DEL and a comma, or two separators),
    // or a high separator: the reader cannot apply the map.
    {"StrippedComma", false, true, ',', '\n', false},
    {"StrippedRawTwo", true, true, ',', '/', false},
    {"StrippedHigh", true, true, 0xe9, '\n', false},
};

class ByteMap : public testing::TestWithParam<Settings> {};

TEST_P(ByteMap, GivesTheRecordsOfDecodedTexts) {
    const Settings& s = GetParam();
    const jflat::FlattenSettings settings = settings_of(s);
    std::size_t mapped = 0;
    for (const std::string& document : documents()) {
        for (std::size_t chunk : chunk_sizes) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", document " + document.substr(0, 60));
            Records expected = records(settings, document, chunk, false);
            EXPECT_EQ(expected.texts_mapped, 0u);
            Records got = records(settings, document, chunk, true);
            ASSERT_EQ(got.bytes, expected.bytes);
            if (chunk == 1) {
                EXPECT_EQ(got.texts_mapped, 0u) << "a text split over reads is marked as mapped";
            }
            mapped += got.texts_mapped;
        }
    }
    if (s.map_applied) {
        EXPECT_GT(mapped, 0u) << "the map was never applied";
    } else {
        EXPECT_EQ(mapped, 0u) << "a map the reader cannot apply was applied";
    }
    auto writer = std::make_unique<jflat::RecordWriter>(settings, jflat_test::capture_sink());
    EXPECT_EQ(jflat::changed_plain_byte(*writer->byte_map()) >= 0, s.map_applied);
}

INSTANTIATE_TEST_SUITE_P(Writers, ByteMap, testing::ValuesIn(settings),
                         [](const testing::TestParamInfo<Settings>& info) { return std::string(info.param.name); });

} // namespace
