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

bool refuse(void*, const char*, std::size_t) noexcept { return false; }

// The bytes one text writer makes of bytes under settings.
std::string text(const jflat::FlattenSettings& settings, const std::string& bytes) {
    jflat::WriterTable table;
    jflat::build_writer_table(table, settings);
    auto output = std::make_unique<jflat::OutputBuffer>(jflat_test::capture_sink());
    captured.clear();
    jflat::write_text(*output, table, bytes.data(), bytes.size());
    EXPECT_TRUE(output->flush());
    return captured;
}

jflat::FlattenSettings escaping(bool raw = false) {
    jflat::FlattenSettings s;
    s.raw_output = raw;
    return s;
}

jflat::FlattenSettings stripping(int fs, int rs = '\n', bool raw = false) {
    jflat::FlattenSettings s;
    s.text_writer = jflat::WRITE_STRIPPED;
    s.field_separator = static_cast<unsigned char>(fs);
    s.record_separator = static_cast<unsigned char>(rs);
    s.raw_output = raw;
    return s;
}

std::string escaped(const std::string& bytes, bool raw = false) { return text(escaping(raw), bytes); }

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

TEST(TextWriters, Escaped) {
    EXPECT_EQ(escaped("plain ~ text"), "plain ~ text");
    EXPECT_EQ(escaped("a\tb\nc\\d"), "a\\tb\\nc\\\\d");
    EXPECT_EQ(escaped("\r\x7f\x01\x1f\0\x0b x"s), " x");
    EXPECT_EQ(escaped("\x80\xc3\xa9\xff"), "\x80\xc3\xa9\xff");
    EXPECT_EQ(escaped(""), "");
}

TEST(TextWriters, EscapedRaw) {
    EXPECT_EQ(escaped("\r\x7f\x01\x1f\0\x0b x"s, true), "\r\x7f\x01\x1f\0\x0b x"s);
    EXPECT_EQ(escaped("\t\n\\", true), "\\t\\n\\\\");
    EXPECT_EQ(escaped("\x80\xc3\xa9\xff", true), "\x80\xc3\xa9\xff");
}

TEST(TextWriters, EscapedEveryByte) {
    std::string expected = "\\t\\n" + byte_range(0x20, 0x5b) + "\\\\" + byte_range(0x5d, 0x7e) +
                           byte_range(0x80, 0xff);
    EXPECT_EQ(escaped(all_bytes()), expected);
    std::string raw = byte_range(0x00, 0x08) + "\\t\\n" + byte_range(0x0b, 0x5b) + "\\\\" +
                      byte_range(0x5d, 0xff);
    EXPECT_EQ(escaped(all_bytes(), true), raw);
}

TEST(TextWriters, Stripped) {
    EXPECT_EQ(text(stripping(','), "a,b\tc\nd\\e\rf\x7fg\x80\xff\0h"s), "ab\tcd\\efg\x80\xffh");
    EXPECT_EQ(text(stripping(',', '\n', true), "a,b\tc\nd\\e\rf\x7fg\x80\xff\0h"s),
              "ab\tcd\\e\rf\x7fg\x80\xff\0h"s);
}

TEST(TextWriters, StrippedEveryByte) {
    std::string expected = "\t\n" + byte_range(0x20, 0x2b) + byte_range(0x2d, 0x3a) +
                           byte_range(0x3c, 0x7e) + byte_range(0x80, 0xff);
    EXPECT_EQ(text(stripping(',', ';'), all_bytes()), expected);
}

TEST(TextWriters, StrippedDropsEitherSeparator) {
    // Tab as the field separator again.
    EXPECT_EQ(text(stripping('\t'), "a\tb\nc"), "abc");
    // Only the record separator chosen: TAB is still the field separator.
    EXPECT_EQ(text(stripping('\t', 'x'), "a\tb\nxc"), "ab\nc");
    // Separators win over raw output, a NUL one included.
    EXPECT_EQ(text(stripping(0, '\r', true), "a\0b\rc\x01"s), "abc\x01");
    EXPECT_EQ(text(stripping('\\', '\r', true), "a\\b"), "ab");
}

TEST(TextWriters, StrippedComparesHighBytesByValue) {
    EXPECT_EQ(text(stripping(0xE9), "\xe8\xe9\xea"), "\xe8\xea");
    EXPECT_EQ(text(stripping(',', 0xFF), "\xff\xfe,"), "\xfe");
}

TEST(OutputBuffer, FailedSinkIsReportedAndNotCalledAgain) {
    int calls = 0;
    jflat::OutputBuffer output({[](void* count, const char*, std::size_t) noexcept {
                                    ++*static_cast<int*>(count);
                                    return false;
                                },
                                &calls});
    output.write("abc", 3);
    EXPECT_FALSE(output.flush());
    EXPECT_TRUE(output.failed());
    output.write("def", 3);
    EXPECT_FALSE(output.flush());
    EXPECT_EQ(calls, 1);
}

TEST(Records, IndexInDecimal) {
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
        auto output = std::make_unique<jflat::OutputBuffer>(jflat_test::capture_sink());
        captured.clear();
        jflat::print_index(*output, number.first);
        EXPECT_TRUE(output->flush());
        EXPECT_EQ(captured, number.second);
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
// without one, and a container that opens again gets a new one. mapped:
// names and values are told to be in the writer's form already, as the
// reader tells of nearly all.
class Stack {
public:
    explicit Stack(const std::vector<Node>& nodes, bool mapped = false) : mapped_(mapped) {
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
            path_node.name_mapped = mapped;
            nodes_.push_back(path_node);
        }
    }
    // Whether the writer goes on after the record.
    bool print(jflat::RecordWriter& writer, const std::string& value,
               jflat::ValueHandler handler = jflat::write_record) {
        std::string text = readable(value);
        nodes_.back().value_mapped = mapped_;
        return handler(&writer, nodes_.data(), nodes_.size(), text.c_str(), value.size());
    }
    jflat::PathNode& operator[](std::size_t i) { return nodes_[i]; }
    // As the reader does when a container opens again at node i.
    void reopen(std::size_t i) {
        nodes_[i].index = 0;
        nodes_[i].path_id = fresh_path_id();
    }

private:
    std::uint64_t fresh_path_id() { return ++last_path_id_; }

    bool mapped_;
    std::uint64_t last_path_id_ = 0;
    std::deque<std::string> names_;  // stable addresses
    std::vector<jflat::PathNode> nodes_;
};

std::unique_ptr<jflat::RecordWriter> writer_for(const jflat::FlattenSettings& settings,
                                                jflat::OutputSink sink = jflat_test::capture_sink()) {
    captured.clear();
    return std::make_unique<jflat::RecordWriter>(settings, sink);
}

// One record under settings.
std::string record(const std::vector<Node>& nodes, const std::string& value,
                   const jflat::FlattenSettings& settings = {}) {
    auto writer = writer_for(settings);
    EXPECT_TRUE(Stack(nodes).print(*writer, value));
    EXPECT_TRUE(writer->output.flush());
    return captured;
}

jflat::FlattenSettings with_index() {
    jflat::FlattenSettings s;
    s.show_index = true;
    return s;
}

TEST(Records, Paths) {
    EXPECT_EQ(record({{'o', ""}}, ""), "\to\t\n");
    EXPECT_EQ(record({{'s', ""}}, "x"), "\ts\tx\n");
    EXPECT_EQ(record({{'o', ""}, {'n', "a"}}, "1"), ".a\tn\t1\n");
    EXPECT_EQ(record({{'o', ""}, {'n', ""}}, "1"), ".\tn\t1\n");
    EXPECT_EQ(record({{'a', "", 3}, {'n', ""}}, "7"), "[]\tn\t7\n");
    EXPECT_EQ(record({{'o', ""}, {'a', "b", 5}}, ""), ".b\ta\t\n");
    std::vector<Node> deep{{'o', ""}, {'a', "x", 2}, {'o', ""}, {'a', "y"}, {'s', ""}};
    EXPECT_EQ(record(deep, "v"), ".x[].y[]\ts\tv\n");
    EXPECT_EQ(record({{'a', "", 3}, {'n', ""}}, "7", with_index()), "[3]\tn\t7\n");
    EXPECT_EQ(record(deep, "v", with_index()), ".x[2].y[0]\ts\tv\n");
    // Nothing follows the last node's name, whatever its type.
    EXPECT_EQ(record({{'o', ""}, {'a', "b", 5}}, "", with_index()), ".b\ta\t\n");
    EXPECT_EQ(record({{'a', "", 4294967296u}, {'n', ""}}, "1", with_index()), "[4294967296]\tn\t1\n");
}

TEST(Records, NamesAndValuesAreEscaped) {
    EXPECT_EQ(record({{'o', ""}, {'s', "a\tb\nc\\d.e[f]"}}, "x\ty\n\\"),
              ".a\\tb\\nc\\\\d.e[f]\ts\tx\\ty\\n\\\\\n");
    EXPECT_EQ(record({{'o', ""}, {'s', "a\rb"}}, "\x7f" "c\x01"), ".ab\ts\tc\n");
    EXPECT_EQ(record({{'o', ""}, {'s', "a\rb"}}, "\x7f" "c\x01", escaping(true)), ".a\rb\ts\t\x7f" "c\x01\n");
    EXPECT_EQ(record({{'o', ""}, {'s', "\t"}}, "\n", escaping(true)), ".\\t\ts\t\\n\n");
}

TEST(Records, ChosenSeparators) {
    EXPECT_EQ(record({{'o', ""}, {'s', "a,b\tc"}}, "x,y\tz\\", stripping(',')), ".ab\tc,s,xy\tz\\\n");
    // The path's own dots stay; a dot inside a member name goes.
    EXPECT_EQ(record({{'o', ""}, {'o', "a"}, {'n', "b.c"}}, "1.5", stripping('.')), ".a.bc.n.15\n");
    // Brackets, index digits and the type letter are never filtered.
    jflat::FlattenSettings indexed = stripping('1', 'n');
    indexed.show_index = true;
    EXPECT_EQ(record({{'a', "", 1}, {'n', ""}}, "1n2", indexed), "[1]1n12n");
    indexed = stripping('[', ']');
    indexed.show_index = true;
    EXPECT_EQ(record({{'a', "", 10}, {'s', ""}}, "[x]", indexed), "[10][s[x]");
    EXPECT_EQ(record({{'a', ""}, {'n', ""}}, "1", stripping(0)), "[]\0n\0" "1\n"s);
    EXPECT_EQ(record({{'o', ""}, {'s', "\xe9x"}}, "y\xe9", stripping(0xE9)), ".x\xe9s\xe9y\n");
}

// With either handler, whether the records' texts come in the writer's
// form or not.
TEST(Records, ShowCurrentIndexOfSameNodes) {
    for (jflat::ValueHandler handler : {jflat::write_record, jflat::write_record_with_indices}) {
        for (bool mapped : {false, true}) {
            auto writer = writer_for(with_index());
            Stack stack({{'o', ""}, {'a', "x"}, {'a', ""}, {'n', ""}}, mapped);
            stack.print(*writer, "1", handler);
            stack[2].index = 1;
            stack.print(*writer, "2", handler);
            stack[1].index = 1;
            stack.reopen(2);
            stack.print(*writer, "3", handler);
            stack[2].index = 10;
            stack.print(*writer, "4", handler);
            EXPECT_TRUE(writer->output.flush());
            EXPECT_EQ(captured, ".x[0][0]\tn\t1\n.x[0][1]\tn\t2\n.x[1][0]\tn\t3\n.x[1][10]\tn\t4\n");
        }
    }
}

TEST(Records, FlushEachRecord) {
    jflat::FlattenSettings each;
    each.flush_each_record = true;
    auto writer = writer_for(each);
    Stack({{'o', ""}, {'n', "a"}}).print(*writer, "1");
    EXPECT_EQ(captured, ".a\tn\t1\n");
    Stack({{'o', ""}, {'n', "b"}}).print(*writer, "2");
    EXPECT_EQ(captured, ".a\tn\t1\n.b\tn\t2\n");
}

// The writer asks the reader to stop once the sink has failed: at the first
// record when each is flushed, at the first full block otherwise.
TEST(Records, FailedSinkStopsTheReading) {
    jflat::FlattenSettings each;
    each.flush_each_record = true;
    auto writer = writer_for(each, {refuse, nullptr});
    EXPECT_FALSE(Stack({{'s', ""}}).print(*writer, "x"));

    writer = writer_for({}, {refuse, nullptr});
    Stack stack({{'a', ""}, {'s', ""}});
    const std::string value(1000, 'v');
    const std::size_t record_length = 2 + 3 + value.size() + 1;
    std::size_t records = 0;
    while (stack.print(*writer, value) && records < 1000) ++records;
    // It goes on while the records fit in the block, and stops when the
    // block has gone out.
    EXPECT_LE(records * record_length, jflat::OUTPUT_BLOCK_SIZE);
    EXPECT_GT((records + 2) * record_length, jflat::OUTPUT_BLOCK_SIZE);
}

} // namespace
