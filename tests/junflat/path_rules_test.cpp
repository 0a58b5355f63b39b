// The path rules: record sequences, complete and filtered, with and without
// indices, and the JSON they give, compact and indented. Every case is also
// fed one byte and seven bytes at a time, and through the general path alone
// (the loop for complete records off), none of which may change a byte.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "in_memory.h"

namespace {

using jflat_test::settings_for;
using jflat_test::unflatten_string;

// Records written one a line, with "|" for the field separator.
std::string records(const std::vector<std::string>& lines, char field = '\t', char record = '\n') {
    std::string out;
    for (const std::string& line : lines) {
        for (char c : line) out += c == '|' ? field : c;
        out += record;
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string json;        // compact
    std::string options = ""; // "s": -F , -R ';' (the records use them too)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PathRules : public testing::TestWithParam<Case> {};

TEST_P(PathRules, GiveTheJson) {
    const Case& c = GetParam();
    bool stripped = c.options.find('s') != std::string::npos;
    std::string input = stripped ? records(c.lines, ',', ';') : records(c.lines);
    for (bool loop : {true, false}) {
        for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + (loop ? "" : ", general path only"));
            jflat::UnflattenSettings settings = settings_for(c.options + "c");
            jflat_test::Unflattened got = unflatten_string(input, settings, chunk, jflat::default_allocator(), !loop);
            EXPECT_EQ(got.outcome.result, jflat::UNFLATTEN_OK) << got.outcome.reason;
            EXPECT_EQ(got.json, c.json);
        }
    }
}

const Case cases[] = {
    // ---- complete records: every container has its own record
    {"readme_document", {"|o|", ".a|n|1", ".b|a|", ".b[]|b|true", ".b[]|?|null", ".c|s|x\\ty"},
     "{\"a\":1,\"b\":[true,null],\"c\":\"x\\ty\"}\n"},
    {"empty_containers_kept", {"|o|", ".d|o|", ".e|a|", ".f|a|", ".f[]|o|"}, "{\"d\":{},\"e\":[],\"f\":[{}]}\n"},
    {"nested_arrays", {"|a|", "[]|a|", "[][]|n|1", "[]|a|", "[]|a|", "[][]|a|", "[][][]|n|2"},
     "[[1],[],[[2]]]\n"},
    {"numbers_exactly_as_written", {"|a|", "[]|n|1.50", "[]|n|-0", "[]|n|1E+400", "[]|n|0123", "[]|n|1.2.3"},
     "[1.50,-0,1E+400,0123,1.2.3]\n"},
    // A name holding "." or "[" is a name where no container of its first
    // part is open.
    {"names_with_path_bytes", {"|o|", ".a.b|n|1", ".c[0]|n|2", ".a|o|", ".a.c|n|3"},
     "{\"a.b\":1,\"c[0]\":2,\"a\":{\"c\":3}}\n"},
    {"empty_names", {"|o|", ".|o|", "..|n|1", ".|n|2"}, "{\"\":{\"\":1},\"\":2}\n"},
    {"duplicate_names_kept", {"|o|", ".a|n|1", ".a|n|2", ".s|a|", ".s[]|o|", ".s[].k|n|3", ".s[].k|n|4"},
     "{\"a\":1,\"a\":2,\"s\":[{\"k\":3,\"k\":4}]}\n"},
    {"indexed_complete", {"|o|", ".a|a|", ".a[0]|a|", ".a[0][0]|n|1", ".a[0][1]|n|2", ".a[1]|a|", ".a[1][0]|n|3"},
     "{\"a\":[[1,2],[3]]}\n"},
    {"deep_closing", {"|a|", "[]|o|", "[].x|o|", "[].x.y|a|", "[].x.y[]|n|1", "[]|n|2"},
     "[{\"x\":{\"y\":[1]}},2]\n"},
    // ---- a name that cannot read as a path from the open containers
    // inside its object reaches that object: those below close first
    {"name_past_an_open_array", {"|o|", ".x|a|", ".x[y|n|1"}, "{\"x\":[],\"x[y\":1}\n"},
    {"empty_name_and_a_bracket", {"|o|", ".|a|", ".[|n|1"}, "{\"\":[],\"[\":1}\n"},
    {"past_an_array_with_elements", {"|o|", ".x|a|", ".x[]|n|1", ".x[|n|2"}, "{\"x\":[1],\"x[\":2}\n"},
    {"past_an_indexed_array", {"|o|", ".x|a|", ".x[0]|n|1", ".x[|n|2", ".x[0]y|n|3"},
     "{\"x\":[1],\"x[\":2,\"x[0]y\":3}\n"},
    {"past_two_arrays", {"|o|", ".a|o|", ".a.x|a|", ".a.x[]|a|", ".a.x[][]|n|1", ".a.x[][y|n|2", ".b|n|3"},
     "{\"a\":{\"x\":[[1]],\"x[][y\":2},\"b\":3}\n"},
    {"past_an_implied_array", {".x[]|n|1", ".x[y|n|2"}, "{\"x\":[1],\"x[y\":2}\n"},
    {"past_an_array_stripped", {",o,", ".x,a,", ".x[y,n,1"}, "{\"x\":[],\"x[y\":1}\n", "s"},
    // ---- a name that begins with one of a member that has closed stays a
    // name unless it goes on as a path through that member would
    {"closed_scalar_member", {"|o|", ".a|n|1", ".c|n|2", ".a.b|n|3"}, "{\"a\":1,\"c\":2,\"a.b\":3}\n"},
    {"closed_array_then_a_dot", {"|o|", ".a|a|", ".c|n|1", ".a.b|n|2", ".a[x|n|3", ".a[0]x|n|4"},
     "{\"a\":[],\"c\":1,\"a.b\":2,\"a[x\":3,\"a[0]x\":4}\n"},
    {"closed_object_then_a_bracket", {"|o|", ".a|o|", ".c|n|1", ".a[0]|n|2"}, "{\"a\":{},\"c\":1,\"a[0]\":2}\n"},
    {"longer_name_of_a_closed_member", {"|o|", ".a|o|", ".c|n|1", ".ab.c|n|2"}, "{\"a\":{},\"c\":1,\"ab.c\":2}\n"},
    // Objects below the top level remember no closed members.
    {"closed_member_of_a_deeper_object", {"|o|", ".a|o|", ".a.b|o|", ".a.b.c|n|1", ".a.d|n|2", ".a.b.e|n|3"},
     "{\"a\":{\"b\":{\"c\":1},\"d\":2,\"b.e\":3}}\n"},
    // An object that no record opened splits the path into steps: a name
    // again is a new member.
    {"implied_object_takes_a_new_member", {".a.b|n|1", ".c|n|2", ".a.d|n|3"},
     "{\"a\":{\"b\":1},\"c\":2,\"a\":{\"d\":3}}\n"},
    // ---- top level
    {"documents_in_a_row", {"|n|1", "|s|x", "|o|", ".a|b|true", "|a|", "|?|null"},
     "1\n\"x\"\n{\"a\":true}\n[]\nnull\n"},
    {"implied_top_level_object", {".a|n|1", ".b|n|2"}, "{\"a\":1,\"b\":2}\n"},
    {"implied_top_level_array", {"[3].x|n|1", "[7]|n|2"}, "[{\"x\":1},2]\n"},
    {"empty_lines_skipped", {"", "|a|", "", "[]|n|1", ""}, "[1]\n"},
    {"nothing", {}, ""},
    // ---- texts
    {"escapes_of_the_escaping_writer", {"|o|", ".k\\tey|s|a\\\\b\\nc", ".q\"|s|\"\\\\\""},
     "{\"k\\tey\":\"a\\\\b\\nc\",\"q\\\"\":\"\\\"\\\\\\\"\"}\n"},
    {"control_bytes_and_del", {"|a|", "[]|s|\x01\x08\x0c\r\x1f\x7f", "[]|s|a\tb"},
     "[\"\\u0001\\b\\f\\r\\u001f\\u007f\",\"a\\tb\"]\n"},
    {"high_bytes_as_they_are", {"|o|", ".caf\xc3\xa9|s|\xf0\x9f\x98\x80 \xff\xfe"},
     "{\"caf\xc3\xa9\":\"\xf0\x9f\x98\x80 \xff\xfe\"}\n"},
    // The stripping writer: no escapes; raw TAB and LF, backslashes as they are.
    {"stripping_writer", {",o,", ".a\\b,s,x\ty\nz\\", ".c,a,", ".c[],n,1"}, "{\"a\\\\b\":\"x\\ty\\nz\\\\\",\"c\":[1]}\n",
     "s"},
    // ---- filtered, with indices: the values kept, arrays renumbered
    {"users_grep", {".users[0]|o|", ".users[0].name|s|a", ".users[1]|o|", ".users[1].name|s|b"},
     "{\"users\":[{\"name\":\"a\"},{\"name\":\"b\"}]}\n"},
    {"indices_renumbered", {".a[0].x|n|1", ".a[2].x|n|2", ".a[5].y|n|3"},
     "{\"a\":[{\"x\":1},{\"x\":2},{\"y\":3}]}\n"},
    {"deep_indices", {".a[1][3]|n|1", ".a[1][4]|n|2", ".a[2][0]|n|3", ".b|n|4"}, "{\"a\":[[1,2],[3]],\"b\":4}\n"},
    // Indices of any length order the elements, compared exactly: past
    // 2^64, with leading zeros, an index of its own record's array and one
    // that no record opened.
    {"long_indices_in_order",
     {"|a|", "[18446744073709551615]|n|1", "[18446744073709551616]|n|2", "[018446744073709551616]|n|3",
      "[99999999999999999999]|n|4", "[100000000000000000000]|n|5", "[100000000000000000000000000001]|n|6"},
     "[1,2,3,4,5,6]\n"},
    {"long_indices_implied",
     {".a[9999999999999999999].x|n|1", ".a[10000000000000000000].x|n|2", ".a[10000000000000000000].y|n|3",
      ".a[000000000000000000000010000000000000000001][0]|n|4", ".a[9999999999999999999999][0]|n|5"},
     "{\"a\":[{\"x\":1},{\"x\":2,\"y\":3},[4],[5]]}\n"},
    {"same_index_continues_its_element", {".a[0].x|n|1", ".a[0].y|n|2", ".a[0].x|n|3"},
     "{\"a\":[{\"x\":1,\"y\":2,\"x\":3}]}\n"},
    {"declared_array_filtered_elements", {".s|a|", ".s[4].a|n|1", ".s[9].a|n|2"},
     "{\"s\":[{\"a\":1},{\"a\":2}]}\n"},
    {"a_container_without_its_members", {".a[1]|o|", ".a[2]|a|", ".b|o|"}, "{\"a\":[{},[]],\"b\":{}}\n"},
    // ---- filtered, without indices: a repeated name starts an element
    {"repeated_name_ends_an_element", {".s[].a|n|1", ".s[].b|n|2", ".s[].a|n|3"},
     "{\"s\":[{\"a\":1,\"b\":2},{\"a\":3}]}\n"},
    {"repeat_inside_a_nested_object", {".s[].t.a|n|1", ".s[].t.a|n|2"},
     "{\"s\":[{\"t\":{\"a\":1}},{\"t\":{\"a\":2}}]}\n"},
    {"repeat_of_a_container_name", {".s[].t.a|n|1", ".s[].u|n|2", ".s[].t.a|n|3"},
     "{\"s\":[{\"t\":{\"a\":1},\"u\":2},{\"t\":{\"a\":3}}]}\n"},
    {"repeat_in_an_explicit_array", {".s|a|", ".s[].a|n|1", ".s[].a|n|2"}, "{\"s\":[{\"a\":1},{\"a\":2}]}\n"},
    {"repeat_at_the_inner_element", {".m[][].a|n|1", ".m[][].a|n|2"}, "{\"m\":[[{\"a\":1},{\"a\":2}]]}\n"},
    // An empty name repeats too (fuzz/unflatten-regressions).
    {"repeated_empty_name", {".s[].|b|true", ".s[].|b|false"}, "{\"s\":[{\"\":true},{\"\":false}]}\n"},
    {"scalars_of_an_implied_array", {".m[]|n|1", ".m[]|n|2", ".m[][]|n|3"}, "{\"m\":[1,2,[3]]}\n"},
    // Duplicates stay where no element can end: outside arrays, inside an
    // object of its own record, and with indices.
    {"duplicates_outside_arrays", {".x.a|n|1", ".x.a|n|2"}, "{\"x\":{\"a\":1,\"a\":2}}\n"},
    {"duplicates_in_a_declared_element", {".s[]|o|", ".s[].a|n|1", ".s[].a|n|2"},
     "{\"s\":[{\"a\":1,\"a\":2}]}\n"},
    {"names_forgotten_with_their_element", {".s[].a|n|1", ".t|n|2", ".s[].a|n|3"},
     "{\"s\":[{\"a\":1}],\"t\":2,\"s\":[{\"a\":3}]}\n"},
};

INSTANTIATE_TEST_SUITE_P(Records, PathRules, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The indented layout: two spaces a level, one member or element a line,
// "name": value, and {} and [] for empty containers.
TEST(Layout, IndentsTwoSpacesALevel) {
    std::string input = records({"|o|", ".a|n|1", ".b|a|", ".b[]|o|", ".b[]|a|", ".b[]|a|", ".b[][]|s|x", ".c|o|",
                                 ".c.d|?|null", "|n|7"});
    jflat_test::Unflattened got = unflatten_string(input, settings_for(""));
    EXPECT_EQ(got.outcome.result, jflat::UNFLATTEN_OK);
    EXPECT_EQ(got.json, "{\n"
                        "  \"a\": 1,\n"
                        "  \"b\": [\n"
                        "    {},\n"
                        "    [],\n"
                        "    [\n"
                        "      \"x\"\n"
                        "    ]\n"
                        "  ],\n"
                        "  \"c\": {\n"
                        "    \"d\": null\n"
                        "  }\n"
                        "}\n"
                        "7\n");
}

// Indentation deeper than the few levels written in one piece.
TEST(Layout, DeepIndentation) {
    std::vector<std::string> lines = {"|a|"};
    std::string path;
    const int depth = 40;
    for (int i = 0; i < depth; ++i) {
        path += "[]";
        lines.push_back(path + "|a|");
    }
    jflat_test::Unflattened got = unflatten_string(records(lines), settings_for(""));
    std::string expected;
    for (int i = 0; i <= depth; ++i) expected += std::string(2 * i, ' ') + "[" + (i < depth ? "\n" : "");
    expected += "]\n";
    for (int i = depth - 1; i >= 0; --i) expected += std::string(2 * i, ' ') + "]\n";
    EXPECT_EQ(got.json, expected);
}

// The top-level object remembers the names of its first 64 members that
// were objects or arrays: a record through one of them is out of order, one
// through a later one a member name.
TEST(Records, ClosedMembersRememberedWithinTheBound) {
    std::vector<std::string> lines = {"|o|"};
    std::string json = "{";
    for (int i = 0; i <= 64; ++i) {
        lines.push_back(".m" + std::to_string(i) + "|o|");
        json += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":{}";
    }
    lines.push_back(".end|n|0"); // m64 closes too
    json += ",\"end\":0";
    for (bool loop : {true, false}) {
        jflat::UnflattenSettings settings = settings_for("c");
        std::vector<std::string> later = lines;
        later.push_back(".m64.x|n|1");
        jflat_test::Unflattened got = unflatten_string(records(later), settings, 0, jflat::default_allocator(), !loop);
        EXPECT_EQ(got.outcome.result, jflat::UNFLATTEN_OK);
        EXPECT_EQ(got.json, json + ",\"m64.x\":1}\n");
        std::vector<std::string> first = lines;
        first.push_back(".m63.x|n|1");
        got = unflatten_string(records(first), settings, 0, jflat::default_allocator(), !loop);
        EXPECT_EQ(got.outcome.result, jflat::UNFLATTEN_MALFORMED);
        EXPECT_STREQ(got.outcome.reason, "records out of order");
        EXPECT_EQ(got.outcome.line, 68u);
        EXPECT_EQ(got.json, json);
    }
}

// The last record may lack its separator, under either writer.
TEST(Records, LastSeparatorOptional) {
    EXPECT_EQ(unflatten_string("\ta\t\n[]\tn\t1", settings_for("c")).json, "[1]\n");
    EXPECT_EQ(unflatten_string(",a,;[],n,1", settings_for("cs")).json, "[1]\n");
    EXPECT_EQ(unflatten_string("\tn\t12", settings_for("c")).json, "12\n");
}

// Texts longer than a piece of output, with an escape pair across every
// piece boundary, and records longer than the first input block.
TEST(Records, LongTextsAndRecords) {
    for (std::size_t length : {std::size_t(8191), std::size_t(8192), std::size_t(300000)}) {
        SCOPED_TRACE(length);
        std::string text, json;
        for (std::size_t i = 0; i < length; ++i) {
            char c = "ab\\\"\x01"[i % 5];
            if (c == '\\') {
                text += "\\\\";
                json += "\\\\";
            } else if (c == '"') {
                text += c;
                json += "\\\"";
            } else if (c == '\x01') {
                text += c;
                json += "\\u0001";
            } else {
                text += c;
                json += c;
            }
        }
        std::string input = "\to\t\n." + text + "\ts\t" + text + "\n";
        for (std::size_t chunk : {std::size_t(0), std::size_t(4093)}) {
            jflat_test::Unflattened got = unflatten_string(input, settings_for("c"), chunk);
            ASSERT_EQ(got.outcome.result, jflat::UNFLATTEN_OK);
            EXPECT_TRUE(got.json == "{\"" + json + "\":\"" + json + "\"}\n") << "output of " << got.json.size();
        }
    }
}

} // namespace
