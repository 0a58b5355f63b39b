// Names and values the reader puts straight into the writer's form must give
// the very records that decoding them and writing them through the writer
// gives: under every writer setting, however the input is split, and for
// texts that cross a block of input, which stay decoded.
#include <gtest/gtest.h>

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
    bool form_used; // whether the reader can take the writer's form
};

void PrintTo(const Settings& s, std::ostream* os) { *os << s.name; }

void apply(const Settings& s) {
    jflat::show_index = false;
    jflat::flush_each_record = false;
    jflat::raw_output = s.raw;
    jflat::text_writer = s.stripped ? jflat::write_stripped : jflat::write_escaped;
    jflat::field_separator = s.fs;
    jflat::record_separator = s.rs;
}

// Each text flagged as in form, counted by the handler below.
std::size_t texts_in_form = 0;
jflat::ValueHandler writer = nullptr;

void count_and_write(const jflat::PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    const jflat::PathNode& own = nodes[n - 1];
    if (own.name_in_form && own.name_length) ++texts_in_form;
    if (own.type == jflat::TYPE_STRING && own.value_in_form) ++texts_in_form;
    writer(nodes, n, value, length);
}

// The result and the records, with the form and the program's handler or
// without either.
std::string records(const std::string& document, std::size_t chunk, bool with_form) {
    jflat::set_output_sink(capture);
    captured.clear();
    jflat::MemorySource memory;
    memory.data = reinterpret_cast<const unsigned char*>(document.data());
    memory.size = document.size();
    memory.chunk = chunk;
    writer = with_form ? jflat::reader_record_handler() : jflat::print_record;
    const jflat::TextForm* form = with_form ? jflat::reader_text_form() : nullptr;
    int result = jflat::read_json(count_and_write, memory.source(), jflat::default_allocator(), form);
    EXPECT_TRUE(jflat::flush_output());
    return std::to_string(result) + "\n" + captured;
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
    std::vector<std::string> out;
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
    // Two plain bytes that change (DEL and a comma, or two separators),
    // or a high separator: the reader cannot take the form.
    {"StrippedComma", false, true, ',', '\n', false},
    {"StrippedRawTwo", true, true, ',', '/', false},
    {"StrippedHigh", true, true, 0xe9, '\n', false},
};

class TextForm : public testing::TestWithParam<Settings> {};

TEST_P(TextForm, GivesTheRecordsOfDecodedTexts) {
    const Settings& s = GetParam();
    apply(s);
    std::size_t in_form = 0;
    for (const std::string& document : documents()) {
        for (std::size_t chunk : chunk_sizes) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", document " + document.substr(0, 60));
            texts_in_form = 0;
            std::string expected = records(document, chunk, false);
            EXPECT_EQ(texts_in_form, 0u);
            ASSERT_EQ(records(document, chunk, true), expected);
            if (chunk == 1) {
                EXPECT_EQ(texts_in_form, 0u) << "a text split over reads is in form";
            }
            in_form += texts_in_form;
        }
    }
    if (s.form_used) {
        EXPECT_GT(in_form, 0u) << "the form was never used";
    } else {
        EXPECT_EQ(in_form, 0u) << "a form the reader cannot take was used";
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, TextForm, testing::ValuesIn(settings),
                         [](const testing::TestParamInfo<Settings>& info) { return std::string(info.param.name); });

} // namespace
