// flatten_record_batches: the records as data, checked against a decoder of
// the JSON of its own here (values, segments, types), and the rendered
// records against flatten's bytes; the bounds of a batch, the callback's
// stop and refused memory.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jflat/jflat.hpp"
#include "tracking_allocator.h"

namespace {

// ---------------------------------------------------------------- a decoder of JSON for the tests

struct Step {
    // True for an object member, false for an array element. The field that does not apply stays
    // at "" or 0, because the comparison below looks at all three.
    bool named;
    std::string name;
    std::uint64_t index;
    bool operator==(const Step& o) const { return named == o.named && name == o.name && index == o.index; }
};

struct Value {
    // One of 'o', 'a', 's', 'n', 'b' or '?' (null), the letters the records themselves carry.
    char type;
    // Empty for a container, decoded for a string, and as written for the rest: -1.5e+3 stays
    // "-1.5e+3".
    std::string value;
    std::vector<Step> path;
};

// Each value of a valid document in the order the records come, containers
// when they open, with its decoded text and its path.
class Decoder {
public:
    // Reads one value from the start of json and returns what it collected. The text must be valid
    // JSON, since the scans for a closing quote or bracket rely on finding one.
    static std::vector<Value> values(const std::string& json) {
        Decoder d{json};
        std::vector<Step> path;
        d.value(path);
        return d.out_;
    }

private:
    explicit Decoder(const std::string& json) : s_(json) {}

    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    unsigned hex4() {
        unsigned v = static_cast<unsigned>(std::stoul(s_.substr(i_, 4), nullptr, 16));
        i_ += 4;
        return v;
    }
    // Appends cp as one to four UTF-8 bytes. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 |
    // 0x02 and 0x80 | 0x2C give E2 82 AC. A cp of 0 becomes one NUL byte, so the text has to be
    // handled by length from here on.
    static void utf8(std::string& o, unsigned cp) {
        if (cp < 0x80) {
            o += static_cast<char>(cp);
        } else if (cp < 0x800) {
            o += static_cast<char>(0xC0 | cp >> 6);
            o += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            o += static_cast<char>(0xE0 | cp >> 12);
            o += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            o += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            o += static_cast<char>(0xF0 | cp >> 18);
            o += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            o += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            o += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Starts with i_ on the opening quote and leaves it past the closing one. Serves for member
    // names as well as for string values.
    std::string string() {
        std::string o;
        ++i_; // "
        while (s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                o += c;
                continue;
            }
            char e = s_[i_++];
            switch (e) {
            case 'b': o += '\b'; break;
            case 'f': o += '\f'; break;
            case 'n': o += '\n'; break;
            case 'r': o += '\r'; break;
            case 't': o += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00) {
                    i_ += 2; // \u
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                }
                utf8(o, cp);
                break;
            }
            default: o += e; // " \ /
            }
        }
        ++i_;
        return o;
    }
    // Appends the value at i_ to out_, then recurses into its children. path holds the steps down
    // to this value; a step is pushed before a child and popped after it, so the caller gets path
    // back unchanged.
    void value(std::vector<Step>& path) {
        space();
        char c = s_[i_];
        if (c == '{' || c == '[') {
            // Pushed before the children are read, which gives the order of the records: a
            // container comes ahead of what it holds. The outermost value has an empty path.
            out_.push_back({c == '{' ? 'o' : 'a', "", path});
            ++i_;
            space();
            char close = c == '{' ? '}' : ']';
            // In an object the index only tells whether a comma has to be skipped; in an array it
            // is also the step of the element. An empty container ends the loop at once.
            for (std::uint64_t index = 0; s_[i_] != close; ++index) {
                if (index) {
                    ++i_; // ,
                    space();
                }
                if (c == '{') {
                    path.push_back({true, string(), 0});
                    space();
                    ++i_; // :
                } else {
                    path.push_back({false, "", index});
                }
                value(path);
                path.pop_back();
                space();
            }
            ++i_;
        } else if (c == '"') {
            out_.push_back({'s', string(), path});
        } else {
            // A number, true, false or null runs up to a comma, a closing bracket, white space or
            // the end of the text. Anything that is not one of the three words counts as a number.
            std::size_t start = i_;
            while (i_ < s_.size() && std::string(",]} \n\t\r").find(s_[i_]) == std::string::npos) ++i_;
            std::string text = s_.substr(start, i_ - start);
            char type = text == "true" || text == "false" ? 'b' : text == "null" ? '?' : 'n';
            out_.push_back({type, text, path});
        }
    }

    // A reference, not a copy: the document has to outlive the decoder, as it does within
    // values().
    const std::string& s_;
    std::size_t i_ = 0;
    std::vector<Value> out_;
};

// ---------------------------------------------------------------- runs

bool append(void* context, const char* bytes, std::size_t length) noexcept {
    // Appends by length, so a NUL among the bytes does not cut the text short.
    static_cast<std::string*>(context)->append(bytes, length);
    return true;
}

// The result points into document without copying it, so document must stay alive and unchanged
// while the source is read.
jflat::MemorySource memory_of(const std::string& document, std::size_t chunk) {
    jflat::MemorySource memory;
    memory.data = reinterpret_cast<const unsigned char*>(document.data());
    memory.size = document.size();
    memory.chunk = chunk;
    return memory;
}

std::string flattened(const std::string& document, const jflat::FlattenSettings& settings) {
    jflat::MemorySource memory = memory_of(document, 0);
    std::string records;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return. On a failure the caller still gets the records written so far.
    EXPECT_EQ(jflat::flatten(memory.source(), settings, jflat::OutputSink{append, &records}).result,
              jflat::FLATTEN_OK);
    return records;
}

struct Received {
    std::vector<Value> values;
    std::vector<std::size_t> batch_sizes;
    std::vector<std::size_t> batch_bytes; // rendered bytes of each batch but its last record
    std::string records;                  // the rendered records, one after another
    // max_batch and stop_at_batch are set before the run and only read by receive, which fills in
    // the other fields.
    std::size_t max_batch = 0;
    std::size_t stop_at_batch = SIZE_MAX;
    bool faults = false; // a view not as documented
};

// Copies the views of a batch into strings of its own, so that the tests can compare them after
// the run, and checks the shape of each batch and view on the way.
bool receive(void* context, const jflat_record* records, std::size_t count) noexcept {
    auto& r = *static_cast<Received*>(context);
    // A batch that is empty or larger than the caller's bound is a fault. The flag is only ever
    // set, so one bad batch anywhere in the run shows at the end.
    if (count == 0 || count > r.max_batch) r.faults = true;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const jflat_record& v = records[i];
        // The path must be the start of the rendered record itself, not a separate copy, and must
        // be shorter than it, since a separator follows even an empty path.
        if (v.path != v.record || v.path_length >= v.record_length) r.faults = true;
        Value got{static_cast<char>(v.type), std::string(v.value, v.value_length), {}};
        for (std::size_t k = 0; k < v.segment_count; ++k) {
            const jflat_segment& s = v.segments[k];
            // A null name marks an array element. The unused field gets the same filler as in
            // Decoder, or equal paths would compare as different.
            got.path.push_back(s.name ? Step{true, std::string(s.name, s.name_length), 0} : Step{false, "", s.index});
        }
        r.values.push_back(got);
        r.records.append(v.record, v.record_length);
        // The last record is left out because it may be large by itself: records of 10, 20 and
        // 100000 bytes count as 30.
        if (i + 1 < count) bytes += v.record_length;
    }
    r.batch_sizes.push_back(count);
    r.batch_bytes.push_back(bytes);
    // The batch just received is already counted, so a stop_at_batch of 1 refuses to go on after
    // the first batch. The default SIZE_MAX lets the run reach its end.
    return r.batch_sizes.size() < r.stop_at_batch;
}

struct Outcome {
    int result;
    Received received;
    // How far into the document the source had been read when the run ended.
    std::size_t read;
};

Outcome run(const std::string& document, const jflat::FlattenSettings& settings, std::size_t max_batch,
        std::size_t chunk = 4096, std::size_t stop_at_batch = SIZE_MAX,
        const jflat::Allocator& allocator = jflat::default_allocator()) {
    jflat::MemorySource memory = memory_of(document, chunk);
    Outcome r;
    // Both limits have to be in place before the call below, as receive checks its first batch
    // against them.
    r.received.max_batch = max_batch;
    r.received.stop_at_batch = stop_at_batch;
    r.result = jflat::flatten_record_batches(memory.source(), settings, max_batch, receive, &r.received, allocator)
                   .result;
    r.read = memory.position;
    return r;
}

jflat::FlattenSettings with(bool show_index, bool raw_output, jflat::TextWriter writer = jflat::WRITE_ESCAPED,
                            unsigned char fs = '\t', unsigned char rs = '\n') {
    jflat::FlattenSettings s;
    s.show_index = show_index;
    s.raw_output = raw_output;
    s.text_writer = writer;
    s.field_separator = fs;
    s.record_separator = rs;
    return s;
}

std::string nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += i % 2 ? "[0,\"s\"," : "{\"k\\u0000" + std::to_string(i) + "\":";
        close = (i % 2 ? "]" : "}") + close;
    }
    return open + "\"deep\\n\"" + close;
}

// Text to put between the quotes of a JSON string, at least length characters long as written.
// Only whole repeats are added, so no escape is cut in half.
std::string long_text(std::size_t length) {
    std::string s;
    while (s.size() < length) s += "plain text \\t\\u0000 and \\\"more\\\" \\ud83d\\ude00 ";
    return s;
}

// Every third element is a string, which gives one record; the others are objects, which give
// seven. With the array's own record, a count of 20000 makes 6667 + 13333 * 7 + 1 = 99999 records.
std::string many_records(int count) {
    std::string s = "[";
    for (int i = 0; i < count; ++i)
        s += (i ? "," : "") + std::string(i % 3 ? "{\"n\":" + std::to_string(i) + ",\"s\":\"v\\t" +
                                                      std::to_string(i) + "\",\"a\":[[],[" + std::to_string(i) + "]]}"
                                                : "\"" + std::to_string(i) + "\"");
    return s + "]";
}

struct Document {
    const char* what;
    std::string json;
};

const std::vector<Document>& documents() {
    static const std::vector<Document> table = {
        {"NUL bytes in names and strings", "{\"a\\u0000b\":\"x\\u0000y\",\"\\u0000\":[\"\\u0000\"]}"},
        {"escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\",{\"\\\\\\t\\n\":\"\\\\n\"}]"},
        {"surrogate pairs", "{\"\\ud83d\\ude00\":\"\\u00e9\\ud834\\udd1e\\u20ac\"}"},
        {"control bytes and DEL", "[\"a\\u0001b\x7f\",\"\\u001f\",{\"c\\u0002\\u007f\":\"\\u0003\"}]"},
        {"every type", "{\"o\":{},\"a\":[],\"s\":\"\",\"n\":-1.5e+3,\"t\":true,\"f\":false,\"z\":null,"
                       "\"x\":[0,1e5,{\"y\":[true,null]}]}"},
        {"arrays of arrays", "[[1,[2,3]],[4],[[[]]],{\"k\":[5,{\"m\":6}]},[7]]"},
        {"a scalar document", "\"just\\tme\""},
        {"a number document", " -0.5e-7 "},
        {"separators in names and values", "{\"1n.]\":[\"n1.]\",11.5,{\"a.b]\":\"]1n.\"}],\"n\":\"nnn\"}"},
        {"long strings and names across blocks",
         "{\"" + long_text(70000) + "\":[\"" + long_text(150000) + "\",\"" + long_text(5000) + "\"]}"},
        {"deep paths", nested(62)},
        {"many records", many_records(3000)},
    };
    return table;
}

std::vector<jflat::FlattenSettings> all_settings() {
    // The last two sets use separators that also occur in the names, numbers and paths of the
    // documents: '1', 'n', '.' and ']'.
    return {with(false, false),
            with(true, false),
            with(false, true),
            with(true, true),
            with(false, false, jflat::WRITE_STRIPPED),
            with(true, true, jflat::WRITE_STRIPPED, '1', 'n'),
            with(false, false, jflat::WRITE_STRIPPED, '.', ']')};
}

// ---------------------------------------------------------------- tests

TEST(RecordBatches, ViewsAreTheDecodedDocumentAndTheRecordsFlattenWrites) {
    for (const Document& d : documents()) {
        SCOPED_TRACE(d.what);
        // Decoded once for all settings: they may change the rendered record, but not the type,
        // value or path in the views.
        const std::vector<Value> expected = Decoder::values(d.json);
        for (const jflat::FlattenSettings& s : all_settings()) {
            SCOPED_TRACE(std::string("settings: fs ") + static_cast<char>(s.field_separator) +
                         (s.show_index ? " -n" : "") + (s.raw_output ? " raw" : ""));
            const std::string records = flattened(d.json, s);
            for (std::size_t max_batch : {std::size_t(1), std::size_t(7), SIZE_MAX}) {
                SCOPED_TRACE(max_batch);
                // The bound of 7 also runs with a chunk of 7, so that small batches and small
                // reads meet.
                Outcome r = run(d.json, s, max_batch, max_batch == 7 ? 7 : 4096);
                ASSERT_EQ(r.result, jflat::FLATTEN_OK);
                EXPECT_FALSE(r.received.faults);
                EXPECT_EQ(r.received.records, records);
                // Ends the test on a mismatch, since the loop below indexes both lists by the
                // expected size.
                ASSERT_EQ(r.received.values.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    SCOPED_TRACE(i);
                    EXPECT_EQ(r.received.values[i].type, expected[i].type);
                    EXPECT_EQ(r.received.values[i].value, expected[i].value);
                    EXPECT_TRUE(r.received.values[i].path == expected[i].path);
                }
            }
        }
    }
}

TEST(RecordBatches, PathsAreRenderedAsInTheRecord) {
    struct Last {
        std::string path, record;
    } last;
    // Each batch overwrites the one before, so the last record of the document is what remains,
    // however the records were split.
    auto keep = [](void* context, const jflat_record* records, std::size_t count) noexcept {
        auto& l = *static_cast<Last*>(context);
        l.path.assign(records[count - 1].path, records[count - 1].path_length);
        l.record.assign(records[count - 1].record, records[count - 1].record_length);
        return true;
    };
    const std::string one = "{\"a\\tb\":[{},[\"x\\\\y\"]]}";
    jflat::MemorySource memory = memory_of(one, 0);
    ASSERT_EQ(jflat::flatten_record_batches(memory.source(), with(true, false), 5, keep, &last).result,
              jflat::FLATTEN_OK);
    EXPECT_EQ(last.path, ".a\\tb[1][0]");
    EXPECT_EQ(last.record, ".a\\tb[1][0]\ts\tx\\\\y\n");
}

TEST(RecordBatches, BatchesAreBoundedInRecordsAndBytes) {
    // Without a bound of the caller's, a batch still ends at a fixed number
    // of records, and before its bytes pass 64 KiB.
    Outcome r = run(many_records(20000), with(false, false), SIZE_MAX);
    ASSERT_EQ(r.result, jflat::FLATTEN_OK);
    // With 99999 records and at most 1024 in a batch there must be at least 98 batches; a single
    // one would mean that no bound was applied.
    ASSERT_GT(r.received.batch_sizes.size(), 1u);
    for (std::size_t i = 0; i < r.received.batch_sizes.size(); ++i) {
        EXPECT_LE(r.received.batch_sizes[i], 1024u);
        // batch_bytes leaves out the last record, so this checks that a batch was still under 64
        // KiB when its last record joined it.
        EXPECT_LT(r.received.batch_bytes[i], 64u * 1024);
    }
    // Strings larger than a batch come one a batch.
    std::string huge = "[\"" + std::string(100000, 'h') + "\",\"" + std::string(100000, 'i') + "\\n\",\"" +
                       std::string(100000, 'j') + "\"]";
    Outcome h = run(huge, with(false, false), SIZE_MAX);
    ASSERT_EQ(h.result, jflat::FLATTEN_OK);
    // The first batch is the array's own record: it is only a few bytes, but the string after it
    // would take the batch past 64 KiB.
    EXPECT_EQ(h.received.batch_sizes, (std::vector<std::size_t>{1, 1, 1, 1}));
    EXPECT_EQ(h.received.records, flattened(huge, with(false, false)));
    // A caller's bound.
    Outcome b = run(many_records(100), with(false, false), 10);
    for (std::size_t size : b.received.batch_sizes) EXPECT_LE(size, 10u);
}

TEST(RecordBatches, CallbackStopsTheReading) {
    const std::string many = many_records(20000);
    for (std::size_t stop_at : {1, 3}) {
        Outcome r = run(many, with(false, false), 100, 4096, stop_at);
        EXPECT_EQ(r.result, jflat::FLATTEN_STOPPED);
        EXPECT_EQ(r.received.batch_sizes.size(), stop_at);
        // The stop comes within the first 300 of 99999 records, so part of the document must still
        // be unread.
        EXPECT_LT(r.read, many.size());
    }
    // Stopped at the last batch, which is handed over at the end.
    Outcome last = run("[1,2,3]", with(false, false), 100, 4096, 1);
    EXPECT_EQ(last.result, jflat::FLATTEN_STOPPED);
    // The array and its three numbers make four records, far below the bound of 100, so they are
    // handed over only when the document ends. A refusal that late must still be reported as a
    // stop.
    EXPECT_EQ(last.received.batch_sizes, std::vector<std::size_t>{4});
}

TEST(RecordBatches, RecordsBeforeAFaultAreHandedOver) {
    Outcome r = run("[1,{\"a\":2},", with(false, false), 100);
    EXPECT_EQ(r.result, jflat::FLATTEN_INVALID);
    // The document ends after a comma. The four records complete by then arrive although their
    // batch is not full.
    EXPECT_EQ(r.received.records, "\ta\t\n[]\tn\t1\n[]\to\t\n[].a\tn\t2\n");
}

TEST(RecordBatches, RefusesABoundOfZeroAndNoCallback) {
    const std::string doc = "[1]";
    jflat::MemorySource memory = memory_of(doc, 0);
    Received received;
    EXPECT_EQ(jflat::flatten_record_batches(memory.source(), {}, 0, receive, &received).result,
              jflat::FLATTEN_BAD_ARGUMENT);
    EXPECT_EQ(jflat::flatten_record_batches(memory.source(), {}, 1, nullptr, &received).result,
              jflat::FLATTEN_BAD_ARGUMENT);
    // Both calls share this source, so one check shows that neither of them read anything before
    // refusing its arguments.
    EXPECT_EQ(memory.position, 0u);
    EXPECT_TRUE(received.batch_sizes.empty());
}

// Every block comes from the allocator: refused in turn, each ends the run
// in exhausted memory with nothing left out, and the records before are
// those flatten writes.
TEST(RecordBatches, EveryAllocationRefusedInTurn) {
    // substr(1) drops the opening brace of nested(40), so its member becomes the second one of the
    // outer object and its last brace closes that object.
    const std::string doc = "{\"" + long_text(70000) + "\":[\"" + long_text(150000) + "\",1,{\"" + long_text(300) +
                            "\":[2]}]," + nested(40).substr(1);
    const jflat::FlattenSettings s = with(true, false);
    // This first run refuses nothing. It counts the allocations, which sets how many runs the loop
    // below makes, one for each call to be refused.
    jflat_test::TrackingAllocator counting;
    Outcome all = run(doc, s, SIZE_MAX, 4096, SIZE_MAX, counting.seam());
    ASSERT_EQ(all.result, jflat::FLATTEN_OK);
    const std::string records = flattened(doc, s);
    ASSERT_EQ(all.received.records, records);
    for (std::size_t refused = 0; refused < counting.calls; ++refused) {
        SCOPED_TRACE(refused);
        jflat_test::TrackingAllocator allocator;
        allocator.fail_at = refused;
        Outcome r = run(doc, s, SIZE_MAX, 4096, SIZE_MAX, allocator.seam());
        EXPECT_EQ(r.result, jflat::FLATTEN_NO_MEMORY);
        // Compares only as many bytes as arrived: what was handed over must be a prefix of the
        // full records, possibly an empty one.
        EXPECT_EQ(records.compare(0, r.received.records.size(), r.received.records), 0);
        // No block may still be held after the run, at whichever allocation it failed.
        EXPECT_TRUE(allocator.live.empty());
        EXPECT_EQ(allocator.foreign, 0);
    }
}

} // namespace
