// The text writers, the index printer and the record writer, with their
// output captured in memory.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_output.h"
#include "output/output.h"

using namespace std::string_literals;

namespace {

using jflat_test::capture;
using jflat_test::captured;

bool refuse(void*, const char*, std::size_t) { return false; }

// Where the records of a test go.
std::unique_ptr<jflat::OutputBuffer> output;

// Records go to a new buffer with sink, under the settings as they are now.
void prepare(jflat::OutputSink sink) {
    output = std::make_unique<jflat::OutputBuffer>(sink);
    jflat::prepare_output(*output);
}

class Output : public testing::Test {
protected:
    void TearDown() override { output.reset(); }
    void SetUp() override {
        jflat::field_separator = 9;
        jflat::record_separator = 10;
        jflat::show_index = false;
        jflat::raw_output = false;
        jflat::flush_each_record = false;
        jflat::text_writer = jflat::write_escaped;
        prepare(jflat_test::capture_sink());
        captured.clear();
    }

    // Everything written so far.
    static std::string written() {
        EXPECT_TRUE(output->flush());
        return captured;
    }

    // Under the settings as they are now.
    static std::string escaped(const std::string& bytes) {
        jflat::prepare_output(*output);
        captured.clear();
        jflat::write_escaped(bytes.data(), bytes.size());
        return written();
    }

    static std::string stripped(const std::string& bytes) {
        jflat::prepare_output(*output);
        captured.clear();
        jflat::write_stripped(bytes.data(), bytes.size());
        return written();
    }
};

std::string all_bytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

std::string byte_range(int first, int last) {
    std::string bytes;
    for (int b = first; b <= last; ++b) bytes += static_cast<char>(b);
    return bytes;
}

TEST_F(Output, EscapedWriter) {
    EXPECT_EQ(escaped("plain ~ text"), "plain ~ text");
    EXPECT_EQ(escaped("a\tb\nc\\d"), "a\\tb\\nc\\\\d");
    EXPECT_EQ(escaped("\r\x7f\x01\x1f\0\x0b x"s), " x");
    EXPECT_EQ(escaped("\x80\xc3\xa9\xff"), "\x80\xc3\xa9\xff");
    EXPECT_EQ(escaped(""), "");
}

TEST_F(Output, EscapedWriterRaw) {
    jflat::raw_output = true;
    EXPECT_EQ(escaped("\r\x7f\x01\x1f\0\x0b x"s), "\r\x7f\x01\x1f\0\x0b x"s);
    EXPECT_EQ(escaped("\t\n\\"), "\\t\\n\\\\");
    EXPECT_EQ(escaped("\x80\xc3\xa9\xff"), "\x80\xc3\xa9\xff");
}

TEST_F(Output, EscapedWriterEveryByte) {
    std::string expected = "\\t\\n" + byte_range(0x20, 0x5b) + "\\\\" + byte_range(0x5d, 0x7e) +
                           byte_range(0x80, 0xff);
    EXPECT_EQ(escaped(all_bytes()), expected);
    jflat::raw_output = true;
    std::string raw = byte_range(0x00, 0x08) + "\\t\\n" + byte_range(0x0b, 0x5b) + "\\\\" +
                      byte_range(0x5d, 0xff);
    EXPECT_EQ(escaped(all_bytes()), raw);
}

TEST_F(Output, WritersStopAtLength) {
    captured.clear();
    jflat::write_escaped("abc", 2);
    jflat::write_stripped("xyz", 1);
    EXPECT_EQ(written(), "abx");
}

TEST_F(Output, StrippedWriter) {
    jflat::field_separator = ',';
    EXPECT_EQ(stripped("a,b\tc\nd\\e\rf\x7fg\x80\xff\0h"s), "ab\tcd\\efg\x80\xffh");
    jflat::raw_output = true;
    EXPECT_EQ(stripped("a,b\tc\nd\\e\rf\x7fg\x80\xff\0h"s), "ab\tcd\\e\rf\x7fg\x80\xff\0h"s);
}

TEST_F(Output, StrippedWriterEveryByte) {
    jflat::field_separator = ',';
    jflat::record_separator = ';';
    std::string expected = "\t\n" + byte_range(0x20, 0x2b) + byte_range(0x2d, 0x3a) +
                           byte_range(0x3c, 0x7e) + byte_range(0x80, 0xff);
    EXPECT_EQ(stripped(all_bytes()), expected);
}

TEST_F(Output, StrippedWriterDropsEitherSeparator) {
    // Tab as the field separator again.
    EXPECT_EQ(stripped("a\tb\nc"), "abc");
    // Only the record separator chosen: TAB is still the field separator.
    jflat::record_separator = 'x';
    EXPECT_EQ(stripped("a\tb\nxc"), "ab\nc");
    // Separators win over raw output, a NUL one included.
    jflat::raw_output = true;
    jflat::field_separator = 0;
    jflat::record_separator = '\r';
    EXPECT_EQ(stripped("a\0b\rc\x01"s), "abc\x01");
    jflat::field_separator = '\\';
    EXPECT_EQ(stripped("a\\b"), "ab");
}

TEST_F(Output, StrippedWriterComparesHighBytesByValue) {
    jflat::field_separator = 0xE9;
    EXPECT_EQ(stripped("\xe8\xe9\xea"), "\xe8\xea");
    jflat::field_separator = ',';
    jflat::record_separator = 0xFF;
    EXPECT_EQ(stripped("\xff\xfe,"), "\xfe");
}

TEST_F(Output, FailedSinkIsReported) {
    prepare({refuse, nullptr});
    jflat::write_escaped("abc", 3);
    EXPECT_FALSE(output->flush());
    EXPECT_TRUE(output->failed());
    prepare(jflat_test::capture_sink());
    EXPECT_FALSE(output->failed());
}

TEST_F(Output, IndexInDecimal) {
    const std::pair<std::uint64_t, const char*> numbers[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {100, "100"},
        {1234567890, "1234567890"},
        {4294967295u, "4294967295"},
        {4294967296u, "4294967296"},
        {10000000000000000000u, "10000000000000000000"},
        {UINT64_MAX, "18446744073709551615"},
    };
    for (const auto& number : numbers) {
        captured.clear();
        jflat::print_index(number.first);
        EXPECT_EQ(written(), number.second);
    }
}

struct Node {
    char type;
    std::string name;
    std::uint64_t index = 0;
};

// A text as the reader hands it over: readable ahead past its NUL.
std::string readable(const std::string& text) { return text + std::string(jflat::READABLE_AHEAD, '\0'); }

// A node stack as the reader would hand it over. Each built node gets a
// path_id of its own, far from those the reader hands out; indices move
// without one, and a container that opens again gets a new one.
class Stack {
public:
    explicit Stack(const std::vector<Node>& nodes) {
        for (const Node& node : nodes) {
            names_.push_back(readable(node.name));
            std::string& name = names_.back();
            jflat::PathNode path_node{};
            path_node.type = node.type;
            path_node.name = &name[0];
            path_node.name_capacity = name.size();
            path_node.index = node.index;
            path_node.name_length = node.name.size();
            path_node.path_id = fresh_path_id();
            nodes_.push_back(path_node);
        }
    }
    void print(const std::string& value) {
        std::string text = readable(value);
        jflat::print_record(nodes_.data(), nodes_.size(), text.c_str(), value.size());
    }
    jflat::PathNode& operator[](std::size_t i) { return nodes_[i]; }
    // As the reader does when a container opens again at node i.
    void reopen(std::size_t i) {
        nodes_[i].index = 0;
        nodes_[i].path_id = fresh_path_id();
    }

private:
    static std::uint64_t fresh_path_id() {
        static std::uint64_t next = std::uint64_t(1) << 62;
        return next++;
    }

    std::deque<std::string> names_;  // stable addresses
    std::vector<jflat::PathNode> nodes_;
};

// One record under the settings as they are now.
std::string record(const std::vector<Node>& nodes, const std::string& value) {
    jflat::prepare_output(*output);
    captured.clear();
    Stack(nodes).print(value);
    EXPECT_TRUE(output->flush());
    return captured;
}

TEST_F(Output, RecordPaths) {
    EXPECT_EQ(record({{'o', ""}}, ""), "\to\t\n");
    EXPECT_EQ(record({{'s', ""}}, "x"), "\ts\tx\n");
    EXPECT_EQ(record({{'o', ""}, {'n', "a"}}, "1"), ".a\tn\t1\n");
    EXPECT_EQ(record({{'o', ""}, {'n', ""}}, "1"), ".\tn\t1\n");
    EXPECT_EQ(record({{'a', "", 3}, {'n', ""}}, "7"), "[]\tn\t7\n");
    EXPECT_EQ(record({{'o', ""}, {'a', "b", 5}}, ""), ".b\ta\t\n");
    std::vector<Node> deep{{'o', ""}, {'a', "x", 2}, {'o', ""}, {'a', "y"}, {'s', ""}};
    EXPECT_EQ(record(deep, "v"), ".x[].y[]\ts\tv\n");
    jflat::show_index = true;
    EXPECT_EQ(record({{'a', "", 3}, {'n', ""}}, "7"), "[3]\tn\t7\n");
    EXPECT_EQ(record(deep, "v"), ".x[2].y[0]\ts\tv\n");
    // Nothing follows the last node's name, whatever its type.
    EXPECT_EQ(record({{'o', ""}, {'a', "b", 5}}, ""), ".b\ta\t\n");
    EXPECT_EQ(record({{'a', "", 4294967296u}, {'n', ""}}, "1"), "[4294967296]\tn\t1\n");
}

TEST_F(Output, RecordNamesAndValuesAreEscaped) {
    EXPECT_EQ(record({{'o', ""}, {'s', "a\tb\nc\\d.e[f]"}}, "x\ty\n\\"),
              ".a\\tb\\nc\\\\d.e[f]\ts\tx\\ty\\n\\\\\n");
    EXPECT_EQ(record({{'o', ""}, {'s', "a\rb"}}, "\x7f" "c\x01"), ".ab\ts\tc\n");
    jflat::raw_output = true;
    EXPECT_EQ(record({{'o', ""}, {'s', "a\rb"}}, "\x7f" "c\x01"), ".a\rb\ts\t\x7f" "c\x01\n");
    EXPECT_EQ(record({{'o', ""}, {'s', "\t"}}, "\n"), ".\\t\ts\t\\n\n");
}

TEST_F(Output, RecordWithChosenSeparators) {
    jflat::text_writer = jflat::write_stripped;
    jflat::field_separator = ',';
    EXPECT_EQ(record({{'o', ""}, {'s', "a,b\tc"}}, "x,y\tz\\"), ".ab\tc,s,xy\tz\\\n");
    // The path's own dots stay; a dot inside a member name goes.
    jflat::field_separator = '.';
    EXPECT_EQ(record({{'o', ""}, {'o', "a"}, {'n', "b.c"}}, "1.5"), ".a.bc.n.15\n");
    // Brackets, index digits and the type letter are never filtered.
    jflat::show_index = true;
    jflat::field_separator = '1';
    jflat::record_separator = 'n';
    EXPECT_EQ(record({{'a', "", 1}, {'n', ""}}, "1n2"), "[1]1n12n");
    jflat::field_separator = '[';
    jflat::record_separator = ']';
    EXPECT_EQ(record({{'a', "", 10}, {'s', ""}}, "[x]"), "[10][s[x]");
    jflat::show_index = false;
    jflat::field_separator = 0;
    jflat::record_separator = '\n';
    EXPECT_EQ(record({{'a', ""}, {'n', ""}}, "1"), "[]\0n\0" "1\n"s);
    jflat::field_separator = 0xE9;
    EXPECT_EQ(record({{'o', ""}, {'s', "\xe9x"}}, "y\xe9"), ".x\xe9s\xe9y\n");
}

TEST_F(Output, RecordShowsCurrentIndexOfSameNodes) {
    jflat::show_index = true;
    jflat::prepare_output(*output);
    Stack stack({{'a', ""}, {'a', ""}, {'n', ""}});
    captured.clear();
    stack.print("1");
    stack[1].index = 1;
    stack.print("2");
    stack[0].index = 1;
    stack.reopen(1);
    stack.print("3");
    stack[1].index = 1;
    stack.print("4");
    EXPECT_EQ(written(), "[0][0]\tn\t1\n[0][1]\tn\t2\n[1][0]\tn\t3\n[1][1]\tn\t4\n");
}

TEST_F(Output, FlushEachRecord) {
    jflat::flush_each_record = true;
    jflat::prepare_output(*output);
    Stack({{'o', ""}, {'n', "a"}}).print("1");
    EXPECT_EQ(captured, ".a\tn\t1\n");
    Stack({{'o', ""}, {'n', "b"}}).print("2");
    EXPECT_EQ(captured, ".a\tn\t1\n.b\tn\t2\n");
}

// The rendered paths belong to the settings, not to where the records go.
TEST_F(Output, PathsAreRenderedAnewForOtherSettingsOnly) {
    Stack stack({{'o', ""}, {'a', "a\tb", 2}, {'n', ""}});
    stack.print("1");
    EXPECT_EQ(written(), ".a\\tb[]\tn\t1\n");
    // Another sink: the same records, path and all.
    output->flush();
    output = std::make_unique<jflat::OutputBuffer>(jflat::OutputSink{
        [](void*, const char* bytes, std::size_t length) {
            captured.append("|").append(bytes, length);
            return true;
        },
        nullptr});
    jflat::prepare_output(*output);
    captured.clear();
    stack.print("2");
    EXPECT_EQ(written(), "|.a\\tb[]\tn\t2\n");
    prepare(jflat_test::capture_sink());
    // Other settings, prepared for: the path follows them.
    jflat::show_index = true;
    jflat::text_writer = jflat::write_stripped;
    jflat::field_separator = ',';
    jflat::prepare_output(*output);
    captured.clear();
    stack.print("3");
    EXPECT_EQ(written(), ".a\tb[2],n,3\n");
}

} // namespace
