// Malformed records: the line and reason each gives, and the JSON written
// before it, which holds nothing of the malformed record itself.
#include <algorithm>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "in_memory.h"

namespace {

using jflat_test::settings_for;
using jflat_test::unflatten_string;

struct Case {
    const char* name;
    std::string records;
    std::uint64_t line;
    const char* reason;
    std::string json; // what was written before, compact
    std::string options = "";
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Malformed : public testing::TestWithParam<Case> {};

TEST_P(Malformed, GivesLineAndReason) {
    const Case& c = GetParam();
    for (bool loop : {true, false}) {
        for (std::size_t chunk : {std::size_t(0), std::size_t(1)}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + (loop ? "" : ", general path only"));
            jflat::UnflattenSettings settings = settings_for(c.options + "c");
            jflat_test::Unflattened got =
                unflatten_string(c.records, settings, chunk, jflat::default_allocator(), !loop);
            ASSERT_EQ(got.outcome.result, jflat::UNFLATTEN_MALFORMED);
            EXPECT_EQ(got.outcome.line, c.line);
            EXPECT_STREQ(got.outcome.reason, c.reason);
            EXPECT_EQ(got.json, c.json);
        }
    }
}

const char* const NOT_A_RECORD = "not a record";
const char* const UNKNOWN_TYPE = "unknown type";
const char* const BAD_ESCAPE = "bad escape";
const char* const BAD_VALUE = "bad value";
const char* const DOES_NOT_FIT = "does not fit the open containers";
const char* const OUT_OF_ORDER = "records out of order";

const Case cases[] = {
    {"no_field_separator", "\to\t\n.a\n", 2, NOT_A_RECORD, "{"},
    {"no_second_separator", ".a\tn\n", 1, NOT_A_RECORD, ""},
    {"type_of_two_letters", ".a\tnn\t1\n", 1, NOT_A_RECORD, ""},
    {"unknown_type", "\to\t\n.a\tn\t1\n.b\tx\t2\n", 3, UNKNOWN_TYPE, "{\"a\":1"},
    {"type_letter_upper_case", "\tS\tx\n", 1, UNKNOWN_TYPE, ""},
    {"bad_escape_in_a_value", "\ts\ta\\qb\n", 1, BAD_ESCAPE, ""},
    {"lone_backslash_at_the_end", "\ts\tab\\\n", 1, BAD_ESCAPE, ""},
    {"bad_escape_in_a_name", "\to\t\n.a\\r\tn\t1\n", 2, BAD_ESCAPE, "{"},
    // A name's backslash cannot take the "." that ends the name. (The
    // top-level object this first record implied is undone with it.)
    {"backslash_before_a_step", ".a\\.b\tn\t1\n", 1, BAD_ESCAPE, ""},
    {"nothing_of_the_bad_record_kept", "\to\t\n.a\ts\tok\n.b\ts\tno\\x\n", 3, BAD_ESCAPE, "{\"a\":\"ok\""},
    {"boolean_not_true_or_false", "\tb\tyes\n", 1, BAD_VALUE, ""},
    {"boolean_cut_short", "\tb\ttru\n", 1, BAD_VALUE, ""},
    {"null_not_null", "\t?\tnil\n", 1, BAD_VALUE, ""},
    {"container_with_a_value", "\ta\t\n[]\to\tx\n", 2, BAD_VALUE, "["},
    {"empty_number", "\tn\t\n", 1, BAD_VALUE, ""},
    {"number_with_a_comma", "\tn\t1,2\n", 1, BAD_VALUE, ""},
    {"number_with_a_plus_first", "\tn\t+1\n", 1, BAD_VALUE, ""},
    {"number_of_letters", "\tn\tNaN\n", 1, BAD_VALUE, ""},
    {"path_after_a_top_level_scalar", "\tn\t1\n.a\tn\t2\n", 2, DOES_NOT_FIT, "1\n"},
    {"path_of_no_kind", "x\tn\t1\n", 1, DOES_NOT_FIT, ""},
    {"array_step_in_an_object", ".a\tn\t1\n[0]\tn\t2\n", 2, DOES_NOT_FIT, "{\"a\":1"},
    {"object_step_in_an_array", "\ta\t\n.a\tn\t1\n", 2, DOES_NOT_FIT, "["},
    {"bad_index", "\ta\t\n[x]\tn\t1\n", 2, DOES_NOT_FIT, "["},
    {"index_then_a_name_byte", ".a[0]x\tn\t1\n", 1, DOES_NOT_FIT, ""},
    {"index_going_back", ".a[1]\tn\t1\n.a[0]\tn\t2\n", 2, OUT_OF_ORDER, "{\"a\":[1"},
    // Past 2^64 an index is compared by all its digits.
    {"long_index_going_back", "\ta\t\n[18446744073709551617]\tn\t1\n[18446744073709551616]\tn\t2\n", 3,
     OUT_OF_ORDER, "[1"},
    {"long_index_going_back_by_its_last_digit",
     ".a[100000000000000000000000000009].x\tn\t1\n.a[100000000000000000000000000008].x\tn\t2\n", 2,
     OUT_OF_ORDER, "{\"a\":[{\"x\":1"},
    {"short_index_after_a_long_one", "\ta\t\n[18446744073709551616]\tn\t1\n[18446744073709551615]\tn\t2\n", 3,
     OUT_OF_ORDER, "[1"},
    // Of an array inside the one whose index was long: its own index is
    // compared with its own.
    {"long_index_of_an_outer_array_going_back",
     "\ta\t\n[20000000000000000000]\ta\t\n[20000000000000000000][30000000000000000000]\tn\t1\n"
     "[10000000000000000000]\tn\t2\n",
     4, OUT_OF_ORDER, "[[1"},
    {"sorted_records", "\to\t\n.a\ta\t\n.a[0]\tn\t1\n.a[10]\tn\t2\n.a[2]\tn\t3\n", 5, OUT_OF_ORDER,
     "{\"a\":[1,2"},
    // A record that goes on through a member that has closed, as one added
    // at the end would, in place of a member named after its path.
    {"through_a_closed_array", "\to\t\n.s\ta\t\n.s[]\tn\t1\n.t\tn\t2\n.s[3].x\ts\tadded\n", 5, OUT_OF_ORDER,
     "{\"s\":[1],\"t\":2"},
    {"through_a_closed_object", "\to\t\n.a\to\t\n.a.b\tn\t1\n.c\tn\t2\n.a.b\tn\t3\n", 5, OUT_OF_ORDER,
     "{\"a\":{\"b\":1},\"c\":2"},
    // (The end of .c that the record would write goes with it.)
    {"closing_another_member_first", "\to\t\n.a\to\t\n.a.b\tn\t1\n.c\to\t\n.a.d\tn\t2\n", 5, OUT_OF_ORDER,
     "{\"a\":{\"b\":1},\"c\":{"},
    {"through_a_closed_empty_name", "\to\t\n.\to\t\n..x\tn\t1\n.y\tn\t2\n..z\tn\t3\n", 5, OUT_OF_ORDER,
     "{\"\":{\"x\":1},\"y\":2"},
    {"through_a_closed_member_stripped", ",o,;.s,a,;.t,n,2;.s[],n,1;", 4, OUT_OF_ORDER, "{\"s\":[],\"t\":2", "s"},
    {"empty_lines_count", "\n\to\t\n\n.a\tx\t1\n", 4, UNKNOWN_TYPE, "{"},
    {"stripping_writer_lines", ",a,;[],n,1;[],n,x;", 3, BAD_VALUE, "[1", "s"},
    // Under the stripping writer a TAB is not a field separator.
    {"stripping_writer_fields", ".a\tn\t1;", 1, NOT_A_RECORD, "", "s"},
};

INSTANTIATE_TEST_SUITE_P(Records, Malformed, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A text longer than the output block, in a value or a name, whose bad
// escape comes at its end: none of it may have been written by then.
TEST(MalformedLong, NothingOfTheRecordLeaves) {
    for (std::size_t n : {std::size_t(30000), std::size_t(3) << 20}) {
        const std::string text(n, 'x');
        const std::string records[] = {"\to\t\n.a\ts\tok\n.b\ts\t" + text + "\\q\n",
                                       "\to\t\n.a\ts\tok\n." + text + "\\q\tn\t1\n"};
        for (const std::string& r : records) {
            for (std::size_t chunk : {std::size_t(0), std::size_t(4096)}) {
                SCOPED_TRACE("length " + std::to_string(n) + ", chunk " + std::to_string(chunk));
                jflat_test::Unflattened got = unflatten_string(r, settings_for("c"), chunk);
                ASSERT_EQ(got.outcome.result, jflat::UNFLATTEN_MALFORMED);
                EXPECT_EQ(got.outcome.line, 3u);
                EXPECT_STREQ(got.outcome.reason, BAD_ESCAPE);
                EXPECT_EQ(got.json, "{\"a\":\"ok\"");
            }
        }
    }
}

// The JSON of records that a malformed one follows, as it stays written:
// their JSON alone, without the ends that close its containers (its last
// value a number, so that none of its own bytes is taken for them).
std::string left_open(const std::string& json) {
    return json.substr(0, json.find_last_not_of(" \n]}") + 1);
}

// A record whose JSON would outgrow the output block before its fault is
// found: the ends of 300 indented arrays that it closes first (some 90 KB),
// or the containers its path implies, a hundred names of 1000 bytes. None
// of it may leave, whether the records before went through the loop for
// complete records or not.
TEST(MalformedLong, NothingOfAHugeRecordBeforeItsFault) {
    std::string deep;
    for (int k = 0; k < 300; ++k) deep += "[0]";
    deep += "\tn\t1\n";
    std::string names;
    for (int k = 0; k < 100; ++k) names += "." + std::string(1000, 'n');
    struct HugeCase {
        const char* name;
        std::string before;
        std::string bad;
        const char* reason;
    };
    const HugeCase cases[] = {
        {"closes_then_an_index_going_back", "[5]" + deep, "[3]\tn\t1\n", OUT_OF_ORDER},
        {"closes_then_an_index_going_back_in_an_array_of_its_own_record", "\ta\t\n[5]\ta\t\n[5]" + deep,
         "[3]\tn\t1\n", OUT_OF_ORDER},
        {"closes_then_a_path_through_a_closed_member", "\to\t\n.s\ta\t\n.s[]\tn\t1\n.t\ta\t\n.t" + deep,
         ".s[3]\tn\t1\n", OUT_OF_ORDER},
        {"long_names_then_a_bad_step", ".x\tn\t1\n", names + "[0]x\tn\t1\n", DOES_NOT_FIT},
        {"long_names_after_an_index_going_back", "\ta\t\n[5]\tn\t1\n", "[3]" + names + "\tn\t1\n", OUT_OF_ORDER},
    };
    for (const HugeCase& c : cases) {
        const std::string expected = left_open(unflatten_string(c.before, settings_for("")).json);
        const std::uint64_t line = std::count(c.before.begin(), c.before.end(), '\n') + 1;
        for (bool loop : {true, false}) {
            for (std::size_t chunk : {std::size_t(0), std::size_t(4096)}) {
                SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk) +
                             (loop ? "" : ", general path only"));
                jflat_test::Unflattened got =
                    unflatten_string(c.before + c.bad, settings_for(""), chunk, jflat::default_allocator(), !loop);
                ASSERT_EQ(got.outcome.result, jflat::UNFLATTEN_MALFORMED);
                EXPECT_EQ(got.outcome.line, line);
                EXPECT_STREQ(got.outcome.reason, c.reason);
                EXPECT_EQ(got.json, expected);
            }
        }
    }
}

// A short malformed record whose output meets the end of the output block:
// its comma and name must not leave with the records before it, wherever
// the block ends within it, for each kind of fault. The records before are
// of twelve bytes of JSON each, so that one count or another ends the block
// at each of its bytes.
TEST(MalformedLong, NothingOfARecordAtTheEndOfTheBlock) {
    const std::string name(40, 'b');
    const std::string bad[] = {"." + name + "\ts\tabc\\q\n", "." + name + "[0]x\tn\t1\n",
                               "." + name + "\\x\tn\t2\n"};
    std::string good;
    for (int k = 0; k < 5900; ++k) good += ".a" + std::to_string(10000 + k) + "\tn\t1\n";
    for (int k = 5900; k < 5980; ++k) {
        good += ".a" + std::to_string(10000 + k) + "\tn\t1\n";
        const std::string expected = unflatten_string(good, settings_for("c")).json;
        ASSERT_EQ(expected.substr(expected.size() - 2), "}\n");
        for (const std::string& last : bad) {
            SCOPED_TRACE(last + " after " + std::to_string(k + 1) + " records");
            jflat_test::Unflattened got = unflatten_string(good + last, settings_for("c"));
            ASSERT_EQ(got.outcome.result, jflat::UNFLATTEN_MALFORMED);
            EXPECT_EQ(got.json, expected.substr(0, expected.size() - 2));
        }
    }
}

} // namespace
