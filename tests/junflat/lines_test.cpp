// JSON Lines back from records: each element of the top-level array one
// compact line, told apart by its index or by the path rules, and the
// records that are in no element refused.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "in_memory.h"
#include "json_lines.h"
#include "jflat/flatten.h"

namespace {

using jflat_test::unflatten_string;

bool append(void* context, const char* bytes, std::size_t length) noexcept {
    static_cast<std::string*>(context)->append(bytes, length);
    return true;
}

jflat::MemorySource memory(const std::string& text) {
    jflat::MemorySource source;
    source.data = reinterpret_cast<const unsigned char*>(text.data());
    source.size = text.size();
    return source;
}

// The records of one JSON text, as jflat writes them.
std::string records_of(const std::string& text, const jflat::FlattenSettings& settings) {
    std::string out;
    jflat::MemorySource source = memory(text);
    jflat::FlattenOutcome outcome = jflat::flatten(source.source(), settings, {append, &out});
    EXPECT_EQ(outcome.result, jflat::FLATTEN_OK) << text.substr(0, 80);
    return out;
}

// The records with step put before every path: each record begins at the
// start or after a record separator, its path first.
std::string under_step(const std::string& records, const std::string& step, char record_separator) {
    std::string out;
    bool at_start = true;
    for (char c : records) {
        if (at_start) out += step;
        out += c;
        at_start = c == record_separator;
    }
    return out;
}

// What junflat gives for records compact, as one document.
std::string compact_json(const std::string& records, jflat::UnflattenSettings settings) {
    settings.compact = true;
    settings.lines = false;
    jflat_test::Unflattened got = unflatten_string(records, settings);
    EXPECT_EQ(got.outcome.result, jflat::UNFLATTEN_OK) << got.outcome.reason;
    return got.json;
}

std::string deep(const char* open, const char* inner, const char* close, int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    s += inner;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
}

// One text of each shape a line may have.
std::vector<std::string> line_shapes() {
    std::string many = "[";
    for (int i = 0; i < 1000; ++i) many += (i ? "," : "") + std::to_string(i * 7);
    many += "]";
    return {
        "0", "-1.5e+3", "true", "false", "null", "\"\"", "\"text\"",
        // Escapes of every kind, and the bytes the escaping writer writes
        // as \t, \n and \\.
        "\"a\\tb\\nc\\\\d\\\"e\\/f\\u0001\\u007f\\u00e9\"", "{\"tab\\tname\":\"x\",\"\":\"\"}",
        "{}", "[]", "{\"a\":{}}", "[[]]", "[{},[],{\"\":[]}]",
        "{\"a\":1,\"b\":[true,null,\"x\"],\"c\":{\"d\":{\"e\":[1,[2,[3]]]}}}",
        // Names that read as paths, and repeated names in elements.
        "{\"a.b\":1,\"c[0]\":2,\"[]\":3,\".\":{\"[1]\":4}}", "[{\"a\":1},{\"a\":2},{\"a\":3,\"b\":4}]",
        // As deep as a text may nest, of either kind.
        deep("[", "1", "]", 63), deep("{\"k\":", "\"v\"", "}", 63),
        // Longer than the output block and the first input block.
        "\"" + std::string(300000, 'x') + "\"", "{\"" + std::string(200000, 'n') + "\":[\"" + std::string(70000, 'v') + "\"]}",
        many,
    };
}

struct Writer {
    const char* name;
    bool stripped;
};

// jflat's records of each line under its element step, with indices and
// without, by either writer: junflat -l gives each line as junflat -c gives
// that text, whatever the reads, through the loop of complete records or
// not, record by record or not, indented or not.
TEST(Lines, EachLineAsItsTextGoesBack) {
    const std::vector<std::string> texts = line_shapes();
    for (Writer writer : {Writer{"escaping", false}, Writer{"stripping", true}}) {
        for (bool indices : {true, false}) {
            jflat::FlattenSettings to_records;
            to_records.show_index = indices;
            jflat::UnflattenSettings back;
            if (writer.stripped) {
                to_records.text_writer = jflat::WRITE_STRIPPED;
                to_records.field_separator = back.field_separator = ',';
                to_records.record_separator = back.record_separator = ';';
                back.escaped = false;
            }
            std::string records, expected;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                std::string own = records_of(texts[i], to_records);
                records += under_step(own, indices ? "[" + std::to_string(i) + "]" : "[]", back.record_separator);
                expected += compact_json(own, back);
            }
            for (bool loop : {true, false}) {
                for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(4099)}) {
                    for (const char* how : {"", "c", "u"}) {
                        SCOPED_TRACE(std::string(writer.name) + (indices ? ", indices" : "") + ", chunk " +
                                     std::to_string(chunk) + (loop ? "" : ", general path only") + ", -" + how);
                        jflat::UnflattenSettings settings = back;
                        settings.lines = true;
                        settings.compact = how[0] == 'c';
                        settings.flush_each_record = how[0] == 'u';
                        jflat_test::Unflattened got =
                            unflatten_string(records, settings, chunk, jflat::default_allocator(), !loop);
                        ASSERT_EQ(got.outcome.result, jflat::UNFLATTEN_OK) << got.outcome.reason;
                        ASSERT_EQ(got.json, expected);
                    }
                }
            }
        }
    }
}

// The same lines as one text of JSON Lines, read by flatten's own JSON
// Lines (blank lines, CR LF ends and a last line without its LF among
// them): the records it writes come back as the lines, each as junflat -c
// gives its text.
TEST(Lines, FlattenedLinesComeBack) {
    const std::vector<std::string> texts = line_shapes();
    for (bool indices : {true, false}) {
        jflat::FlattenSettings to_records;
        to_records.show_index = indices;
        jflat::UnflattenSettings back;
        std::string input, expected;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            input += texts[i] + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n \t\n" : "\n");
            expected += compact_json(records_of(texts[i], to_records), back);
        }
        input.pop_back();
        to_records.lines = true;
        const std::string records = records_of(input, to_records);
        for (std::size_t chunk : {std::size_t(0), std::size_t(5)}) {
            SCOPED_TRACE(std::string(indices ? "indices" : "no indices") + ", chunk " + std::to_string(chunk));
            jflat::UnflattenSettings settings;
            settings.lines = true;
            jflat_test::Unflattened got = unflatten_string(records, settings, chunk);
            ASSERT_EQ(got.outcome.result, jflat::UNFLATTEN_OK) << got.outcome.reason;
            ASSERT_EQ(got.json, expected);
        }
    }
}

TEST(Lines, NoRecordsNoLines) {
    jflat::UnflattenSettings settings;
    settings.lines = true;
    for (const char* records : {"", "\n\n"}) {
        jflat_test::Unflattened got = unflatten_string(records, settings);
        EXPECT_EQ(got.outcome.result, jflat::UNFLATTEN_OK);
        EXPECT_EQ(got.json, "");
    }
}

// Records written one a line, with "|" for the field separator.
std::string records(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        for (char c : line) out += c == '|' ? '\t' : c;
        out += '\n';
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string json; // what junflat -l writes
    std::uint64_t line = 0;
    const char* reason = nullptr; // malformed at line, or nullptr
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LinesRules : public testing::TestWithParam<Case> {};

// Each case as JSON Lines, and as the records of the one array whose
// elements the lines are (its own record first): the same elements, the
// same fault one line later, and before it the same JSON.
TEST_P(LinesRules, AsTheElementsOfOneArray) {
    const Case& c = GetParam();
    const std::string input = records(c.lines);
    for (bool loop : {true, false}) {
        for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + (loop ? "" : ", general path only"));
            jflat::UnflattenSettings settings;
            settings.lines = true;
            jflat_test::Unflattened got = unflatten_string(input, settings, chunk, jflat::default_allocator(), !loop);
            EXPECT_EQ(got.json, c.json);
            if (c.reason) {
                ASSERT_EQ(got.outcome.result, jflat::UNFLATTEN_MALFORMED);
                EXPECT_EQ(got.outcome.line, c.line);
                EXPECT_STREQ(got.outcome.reason, c.reason);
            } else {
                EXPECT_EQ(got.outcome.result, jflat::UNFLATTEN_OK) << got.outcome.reason;
            }

            settings.lines = false;
            settings.compact = true;
            jflat_test::Unflattened array =
                unflatten_string("\ta\t\n" + input, settings, chunk, jflat::default_allocator(), !loop);
            EXPECT_EQ(jflat_test::as_lines(array.json), got.json);
            EXPECT_EQ(array.outcome.result, got.outcome.result);
            if (c.reason) {
                EXPECT_EQ(array.outcome.line, c.line + 1);
            }
        }
    }
}

const char* const DOES_NOT_FIT = "does not fit the open containers";
const char* const OUT_OF_ORDER = "records out of order";
const char* const BAD_VALUE = "bad value";

const Case rules_cases[] = {
    // Records as a filter leaves them, without the elements' own records:
    // an index, or a name repeated in an element of no index, begins the
    // next element.
    {"names_without_indices", {"[].a|n|1", "[].a|n|2", "[].b|n|3"}, "{\"a\":1}\n{\"a\":2,\"b\":3}\n"},
    {"names_by_index", {"[0].a|n|1", "[0].b|n|2", "[2].a|n|3"}, "{\"a\":1,\"b\":2}\n{\"a\":3}\n"},
    {"arrays_by_index", {"[0][0]|n|1", "[0][1]|n|2", "[1][0]|n|3"}, "[1,2]\n[3]\n"},
    {"same_index_twice", {"[4]|n|1", "[4]|n|2"}, "1\n2\n"},
    {"own_records_of_every_kind",
     {"[]|o|", "[].a|a|", "[].a[]|?|null", "[]|a|", "[]|s|x", "[]|b|true", "[]|o|", "[].|n|0"},
     "{\"a\":[null]}\n[]\n\"x\"\ntrue\n{\"\":0}\n"},
    // Indices and none together, by the one-document rules.
    {"mixed_indices", {"[0]|n|1", "[]|n|2", "[5]|n|3", "[]|n|4"}, "1\n2\n3\n4\n"},
    {"long_indices", {"[18446744073709551616]|n|1", "[18446744073709551617]|o|", "[18446744073709551617].a|n|2"},
     "1\n{\"a\":2}\n"},
    // Faults: the JSON before stays written, nothing of the faulty record.
    {"index_going_back", {"[1]|o|", "[1].a|n|1", "[0]|n|2"}, "{\"a\":1", 3, OUT_OF_ORDER},
    {"index_going_back_after_none", {"[3]|n|1", "[]|n|2", "[2]|n|3"}, "1\n2", 3, OUT_OF_ORDER},
    {"long_index_going_back", {"[18446744073709551617]|n|1", "[18446744073709551616]|n|2"}, "1", 2, OUT_OF_ORDER},
    {"name_first", {".a|n|1"}, "", 1, DOES_NOT_FIT},
    {"name_after_elements", {"[0]|n|1", "[1]|o|", ".a|n|2"}, "1\n{", 3, DOES_NOT_FIT},
    {"no_step_at_all", {"[0]|n|1", "x|n|2"}, "1", 2, DOES_NOT_FIT},
    {"bad_index", {"[0]|n|1", "[1x]|n|2"}, "1", 2, DOES_NOT_FIT},
    {"bad_value_in_an_element", {"[0]|o|", "[0].a|n|1", "[0].b|n|one"}, "{\"a\":1", 3, BAD_VALUE},
};

INSTANTIATE_TEST_SUITE_P(Records, LinesRules, testing::ValuesIn(rules_cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A record of an empty path is a document of its own, which JSON Lines has
// no room for: in the middle as at the start.
TEST(Lines, EmptyPathIsInNoElement) {
    for (bool loop : {true, false}) {
        jflat::UnflattenSettings settings;
        settings.lines = true;
        jflat_test::Unflattened first = unflatten_string("\to\t\n", settings, 0, jflat::default_allocator(), !loop);
        ASSERT_EQ(first.outcome.result, jflat::UNFLATTEN_MALFORMED);
        EXPECT_EQ(first.outcome.line, 1u);
        EXPECT_STREQ(first.outcome.reason, DOES_NOT_FIT);
        EXPECT_EQ(first.json, "");
        jflat_test::Unflattened later =
            unflatten_string("[0]\ta\t\n[0][]\tn\t1\n\n\tn\t2\n", settings, 0, jflat::default_allocator(), !loop);
        ASSERT_EQ(later.outcome.result, jflat::UNFLATTEN_MALFORMED);
        EXPECT_EQ(later.outcome.line, 4u);
        EXPECT_STREQ(later.outcome.reason, DOES_NOT_FIT);
        EXPECT_EQ(later.json, "[1");
    }
}

} // namespace
