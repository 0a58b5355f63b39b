// The C interface (jflat/jflat.h) as a caller in another language meets it:
// every misuse refused with its result, handles reused across documents,
// where faults are found, and reading on several threads.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jflat/jflat.h"
#include "jflat/jflat.hpp"
#include "tracking_allocator.h"

namespace {

// The context is the std::string to grow. Being noexcept, it ends the program if the string
// throws, so no exception passes through the library that called it.
int append(void* context, const char* bytes, size_t length) noexcept {
    static_cast<std::string*>(context)->append(bytes, length);
    return 1;
}

// Answering 0 reports that the block was not taken. The context is not touched, so a null one will
// do.
int refuse(void*, const char*, size_t) noexcept { return 0; }

// Appends each record's rendered bytes to a string.
int keep_records(void* context, const jflat_record* records, size_t count) {
    // Copies by record_length, so a record need not end in a NUL, and nothing points into the
    // batch once the receiver has returned.
    for (size_t i = 0; i < count; ++i) static_cast<std::string*>(context)->append(records[i].record, records[i].record_length);
    return 1;
}

// Hands over the string's own data pointer, so the string has to outlive the call that reads the
// source. A temporary made in the argument list does: it lasts until the end of the full
// expression.
jflat_source memory(const std::string& bytes) { return jflat_source_memory(bytes.data(), bytes.size()); }

// Reads from a string in pieces of at most chunk bytes, or answers every
// read with more than it was asked for.
struct Chunked {
    std::string bytes;
    std::size_t chunk = 7;
    bool overrun = false;
    std::size_t at = 0;
    // at never passes bytes.size(), so the remainder cannot wrap. Once all is handed over the
    // remainder is 0, and so is the answer, which ends the input: 10 bytes in pieces of 7, given
    // that much room, come as 7, 3 and 0.
    static ptrdiff_t read(void* context, unsigned char* buffer, size_t capacity) noexcept {
        Chunked& self = *static_cast<Chunked*>(context);
        // The buffer is left alone; only the count is out of range, one more than the room given.
        if (self.overrun) return static_cast<ptrdiff_t>(capacity) + 1;
        std::size_t take = std::min({capacity, self.chunk, self.bytes.size() - self.at});
        std::memcpy(buffer, self.bytes.data() + self.at, take);
        self.at += take;
        return static_cast<ptrdiff_t>(take);
    }
};

// Owns one handle for its scope and frees it at the end, so a test that checks the allocator's
// live blocks has to let this object go first. An allocator passed in must outlive it. A null
// allocator leaves the choice to the library.
struct Flattener {
    jflat_flattener* handle = nullptr;
    explicit Flattener(const jflat_allocator* allocator = nullptr) {
        EXPECT_EQ(jflat_flattener_new(allocator, &handle), JFLAT_OK);
    }
    ~Flattener() { jflat_flattener_free(handle); }
    // Appends to out without clearing it. A caller that compares the bytes of several runs has to
    // clear it or use a new string for each.
    jflat_result run(const std::string& document, std::string& out) {
        return jflat_flatten(handle, memory(document), append, &out);
    }
};

// The same ownership for the other direction: one handle per object, freed with it, and run
// appends the JSON to what out already holds.
struct Unflattener {
    jflat_unflattener* handle = nullptr;
    explicit Unflattener(const jflat_allocator* allocator = nullptr) {
        EXPECT_EQ(jflat_unflattener_new(allocator, &handle), JFLAT_OK);
    }
    ~Unflattener() { jflat_unflattener_free(handle); }
    jflat_result run(const std::string& records, std::string& out) {
        return jflat_unflatten(handle, memory(records), append, &out);
    }
};

const std::string DOCUMENT = "{\"a\":[1,\"x\\ty\",true],\"b\":{\"c\":null},\"d\":\"\\u00e9\"}";

// Reference bytes for a valid document: a handle of its own with default settings, so nothing that
// a test did to its own handle can show in them.
std::string flattened(const std::string& document) {
    Flattener f;
    std::string out;
    EXPECT_EQ(f.run(document, out), JFLAT_OK);
    return out;
}

TEST(CInterface, NullHandlesAndCallbacksAreRefused) {
    Flattener f;
    Unflattener u;
    std::string out;
    jflat_flatten_settings fs;
    jflat_flatten_settings_init(&fs);
    jflat_unflatten_settings us;
    jflat_unflatten_settings_init(&us);
    // The calls run while this array is filled, from top to bottom, and the loop below only
    // compares the stored results. They share one out, so a single check that it is still empty
    // covers every refusal.
    struct Case {
        const char* what;
        jflat_result got;
    } cases[] = {
        {"flatten, no handle", jflat_flatten(nullptr, memory(DOCUMENT), append, &out)},
        {"flatten, no write", jflat_flatten(f.handle, memory(DOCUMENT), nullptr, &out)},
        {"flatten, no read", jflat_flatten(f.handle, jflat_source_callback(nullptr, nullptr), append, &out)},
        {"flatten, memory source without bytes", jflat_flatten(f.handle, jflat_source_memory(nullptr, 3), append, &out)},
        {"unflatten, no handle", jflat_unflatten(nullptr, memory("\to\t\n"), append, &out)},
        {"unflatten, no write", jflat_unflatten(u.handle, memory("\to\t\n"), nullptr, &out)},
        {"unflatten, no read", jflat_unflatten(u.handle, jflat_source_callback(nullptr, nullptr), append, &out)},
        {"records, no handle", jflat_flatten_records(nullptr, memory(DOCUMENT), 8, keep_records, &out)},
        {"records, no receiver", jflat_flatten_records(f.handle, memory(DOCUMENT), 8, nullptr, &out)},
        {"records, no read", jflat_flatten_records(f.handle, jflat_source_callback(nullptr, nullptr), 8, keep_records, &out)},
        {"configure, no flattener", jflat_flattener_configure(nullptr, &fs)},
        {"configure, no flatten settings", jflat_flattener_configure(f.handle, nullptr)},
        {"configure, no unflattener", jflat_unflattener_configure(nullptr, &us)},
        {"configure, no unflatten settings", jflat_unflattener_configure(u.handle, nullptr)},
        {"new flattener, nowhere to put it", jflat_flattener_new(nullptr, nullptr)},
        {"new unflattener, nowhere to put it", jflat_unflattener_new(nullptr, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, JFLAT_NULL_ARGUMENT) << c.what;
    EXPECT_EQ(out, "");
    // Nothing was left behind by the refusals: the handles still work.
    EXPECT_EQ(f.run(DOCUMENT, out), JFLAT_OK);
    EXPECT_EQ(out, flattened(DOCUMENT));
    // Freeing a null handle must do nothing, so cleanup needs no test for null. The two queries
    // after it answer a null handle with 0 and null.
    jflat_flattener_free(nullptr);
    jflat_unflattener_free(nullptr);
    EXPECT_EQ(jflat_flattener_error_offset(nullptr), 0u);
    EXPECT_EQ(jflat_unflattener_error_reason(nullptr), nullptr);
}

TEST(CInterface, AnAllocatorWithoutItsFunctionsIsRefused) {
    jflat_allocator half = {nullptr, nullptr, nullptr};
    // A made-up address that is never followed. Starting from a value other than null lets the
    // check below tell that a failed call stores null itself instead of leaving the variable as it
    // was.
    jflat_flattener* f = reinterpret_cast<jflat_flattener*>(1);
    EXPECT_EQ(jflat_flattener_new(&half, &f), JFLAT_NULL_ARGUMENT);
    EXPECT_EQ(f, nullptr);
    jflat_unflattener* u = reinterpret_cast<jflat_unflattener*>(1);
    EXPECT_EQ(jflat_unflattener_new(&half, &u), JFLAT_NULL_ARGUMENT);
    EXPECT_EQ(u, nullptr);
}

// Each refused setting gives its result and leaves the handle's settings
// as they were: here show_index, set first, stays in force.
TEST(CInterface, FlattenSettingsAreCheckedWhenSet) {
    Flattener f;
    jflat_flatten_settings kept;
    jflat_flatten_settings_init(&kept);
    // The marker: with show_index on, an element's path reads [0] and not []. The run after the
    // loop looks for it to see whether a refused setting changed the handle.
    kept.show_index = 1;
    ASSERT_EQ(jflat_flattener_configure(f.handle, &kept), JFLAT_OK);
    // Each change is applied to fresh defaults, so a case holds just the fields it names. Equal
    // separators are reported ahead of ambiguous ones: a newline as field separator equals the
    // default record separator and gives JFLAT_SAME_SEPARATORS, but with the record separator
    // moved to a tab it gives JFLAT_AMBIGUOUS_SEPARATOR.
    struct Case {
        const char* what;
        void (*change)(jflat_flatten_settings&);
        jflat_result expected;
    } cases[] = {
        {"same separators", [](jflat_flatten_settings& s) { s.field_separator = s.record_separator = ';'; s.text_writer = JFLAT_WRITE_STRIPPED; }, JFLAT_SAME_SEPARATORS},
        {"escaped, same separators", [](jflat_flatten_settings& s) { s.field_separator = '\n'; }, JFLAT_SAME_SEPARATORS},
        {"text writer 2", [](jflat_flatten_settings& s) { s.text_writer = 2; }, JFLAT_BAD_TEXT_WRITER},
        {"text writer -1", [](jflat_flatten_settings& s) { s.text_writer = -1; }, JFLAT_BAD_TEXT_WRITER},
        {"escaped with field separator ;", [](jflat_flatten_settings& s) { s.field_separator = ';'; }, JFLAT_AMBIGUOUS_SEPARATOR},
        {"escaped with record separator NUL", [](jflat_flatten_settings& s) { s.record_separator = 0; }, JFLAT_AMBIGUOUS_SEPARATOR},
        {"escaped with the separators swapped", [](jflat_flatten_settings& s) { s.field_separator = '\n'; s.record_separator = '\t'; }, JFLAT_AMBIGUOUS_SEPARATOR},
        {"size 0", [](jflat_flatten_settings& s) { s.size = 0; }, JFLAT_BAD_SETTINGS_SIZE},
        {"size one short", [](jflat_flatten_settings& s) { s.size -= 1; }, JFLAT_BAD_SETTINGS_SIZE},
        {"size past the known", [](jflat_flatten_settings& s) { s.size += 8; }, JFLAT_BAD_SETTINGS_SIZE},
    };
    for (const Case& c : cases) {
        jflat_flatten_settings s;
        jflat_flatten_settings_init(&s);
        c.change(s);
        EXPECT_EQ(jflat_flattener_configure(f.handle, &s), c.expected) << c.what;
    }
    std::string out;
    // The index in the expected [0] comes from the settings accepted before the loop; after any
    // refused case that had replaced them with defaults, the path would be [].
    ASSERT_EQ(f.run("[5]", out), JFLAT_OK);
    EXPECT_EQ(out, "\ta\t\n[0]\tn\t5\n");
    // What is accepted: the stripping writer with any two bytes.
    jflat_flatten_settings stripped;
    jflat_flatten_settings_init(&stripped);
    stripped.text_writer = JFLAT_WRITE_STRIPPED;
    stripped.field_separator = ',';
    stripped.record_separator = ';';
    ASSERT_EQ(jflat_flattener_configure(f.handle, &stripped), JFLAT_OK);
    out.clear();
    // Stripping drops both separator bytes from the text, so a,b;c becomes abc. The path is []
    // again because a configure that succeeds replaces all the settings, and show_index is 0 in
    // these.
    ASSERT_EQ(f.run("[\"a,b;c\"]", out), JFLAT_OK);
    EXPECT_EQ(out, ",a,;[],s,abc;");
}

TEST(CInterface, UnflattenSettingsAreCheckedWhenSet) {
    Unflattener u;
    jflat_unflatten_settings kept;
    jflat_unflatten_settings_init(&kept);
    // The marker for this test: compact output stays on one line, so the run after the loop shows
    // whether these settings survived the refusals.
    kept.compact = 1;
    ASSERT_EQ(jflat_unflattener_configure(u.handle, &kept), JFLAT_OK);
    struct Case {
        const char* what;
        int escaped;
        unsigned char field, record;
        // Added to the size that init filled in. The type is unsigned, so size_t(-1) wraps around
        // and takes one away, while 8 goes past the end of the struct.
        std::size_t size_change;
        jflat_result expected;
    } cases[] = {
        {"same separators", 0, ';', ';', 0, JFLAT_SAME_SEPARATORS},
        {"escaped records, field separator ;", 1, ';', '\n', 0, JFLAT_AMBIGUOUS_SEPARATOR},
        {"escaped records, record separator ;", 1, '\t', ';', 0, JFLAT_AMBIGUOUS_SEPARATOR},
        {"field separator in paths", 0, '.', '\n', 0, JFLAT_AMBIGUOUS_SEPARATOR},
        {"field separator a digit", 0, '7', '\n', 0, JFLAT_AMBIGUOUS_SEPARATOR},
        {"record separator a bracket", 0, '\t', '[', 0, JFLAT_AMBIGUOUS_SEPARATOR},
        {"record separator in numbers", 0, '\t', 'e', 0, JFLAT_AMBIGUOUS_SEPARATOR},
        {"record separator in true", 0, '\t', 'u', 0, JFLAT_AMBIGUOUS_SEPARATOR},
        {"record separator a type letter", 0, '\t', 'o', 0, JFLAT_AMBIGUOUS_SEPARATOR},
        {"record separator ?", 0, '\t', '?', 0, JFLAT_AMBIGUOUS_SEPARATOR},
        {"size one short", 0, '\t', '\n', size_t(-1), JFLAT_BAD_SETTINGS_SIZE},
        {"size past the known", 0, '\t', '\n', 8, JFLAT_BAD_SETTINGS_SIZE},
    };
    for (const Case& c : cases) {
        jflat_unflatten_settings s;
        jflat_unflatten_settings_init(&s);
        s.escaped = c.escaped;
        s.field_separator = c.field;
        s.record_separator = c.record;
        s.size += c.size_change;
        EXPECT_EQ(jflat_unflattener_configure(u.handle, &s), c.expected) << c.what;
    }
    std::string out;
    // With the defaults in force the object would be spread over several lines, as the indented
    // form is what they give; one line means compact is still set.
    ASSERT_EQ(u.run("\to\t\n.k\tn\t1\n", out), JFLAT_OK);
    EXPECT_EQ(out, "{\"k\":1}\n");
    // A type letter is a field separator junflat takes: its place tells it.
    jflat_unflatten_settings letter;
    jflat_unflatten_settings_init(&letter);
    letter.escaped = 0;
    letter.field_separator = 'o';
    EXPECT_EQ(jflat_unflattener_configure(u.handle, &letter), JFLAT_OK);
}

// A read callback that says it stored more than it was given room for is
// failing, whatever else it says, in both directions and in the C++ layer.
TEST(CInterface, AReadOfMoreThanAskedIsAReadError) {
    Chunked overrun;
    overrun.overrun = true;
    std::string out;
    Flattener f;
    // The very first read overruns, before a byte of input has been accepted, so in both
    // directions the result is a read error and nothing is written.
    EXPECT_EQ(jflat_flatten(f.handle, jflat_source_callback(Chunked::read, &overrun), append, &out),
              JFLAT_READ_ERROR);
    Unflattener u;
    EXPECT_EQ(jflat_unflatten(u.handle, jflat_source_callback(Chunked::read, &overrun), append, &out),
              JFLAT_READ_ERROR);
    EXPECT_EQ(out, "");
    // Inside a document the C++ layer reads it as cut short by a failure.
    struct Late {
        int calls = 0;
        static std::ptrdiff_t read(void* context, unsigned char* buffer, std::size_t capacity) noexcept {
            Late& self = *static_cast<Late*>(context);
            if (self.calls++ == 0) {
                buffer[0] = '[';
                return 1;
            }
            return static_cast<std::ptrdiff_t>(capacity) * 2;
        }
    } late;
    jflat::FlattenOutcome outcome =
        jflat::flatten({Late::read, &late}, jflat::FlattenSettings{}, {[](void*, const char*, std::size_t) noexcept { return true; }, nullptr});
    EXPECT_EQ(outcome.result, jflat::FLATTEN_INVALID);
    EXPECT_EQ(outcome.fault, jflat::FLATTEN_FAULT_SOURCE_FAILED);
    EXPECT_EQ(outcome.offset, 1u);
    // Counting starts over so that the second run also gets its one good byte first. For records
    // the same failure is a read error, not a malformed record.
    late.calls = 0;
    jflat::UnflattenOutcome back =
        jflat::unflatten({Late::read, &late}, jflat::UnflattenSettings{}, {[](void*, const char*, std::size_t) noexcept { return true; }, nullptr});
    EXPECT_EQ(back.result, jflat::UNFLATTEN_READ_ERROR);
}

// One handle for many documents of every kind gives the bytes and results
// that a fresh handle gives each, under each settings, and reading in
// small pieces changes nothing.
TEST(CInterface, AReusedHandleGivesWhatFreshOnesGive) {
    // Valid documents stand between cut-short words and arrays, a 200000-byte string, a number far
    // over the length limit and an empty input, so each run starts from whatever a very different
    // one left in the handle.
    std::vector<std::string> documents = {DOCUMENT, "[1,2", "\"" + std::string(200000, 'x') + "\"", "{}", "[[[]]]",
                                          "nul", "[" + std::string(70000, '1') + "]", " 17 ", ""};
    // The keys and numbers differ from one document to the next, so text left over from an earlier
    // run would change the bytes compared.
    for (int i = 0; i < 300; ++i) documents.push_back("{\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "]}");
    jflat_flatten_settings settings[2];
    jflat_flatten_settings_init(&settings[0]);
    jflat_flatten_settings_init(&settings[1]);
    // Changes the paths, the text writer and the separator together. The stripping writer is
    // needed for the bar: the escaping one refuses separators that could be mistaken for content.
    settings[1].show_index = 1;
    settings[1].text_writer = JFLAT_WRITE_STRIPPED;
    settings[1].field_separator = '|';
    jflat_test::TrackingAllocator tracking;
    jflat::Allocator seam = tracking.seam();
    jflat_allocator allocator = {seam.reallocate, seam.release, seam.context};
    {
        Flattener reused(&allocator);
        Unflattener back(&allocator);
        for (const jflat_flatten_settings& s : settings) {
            ASSERT_EQ(jflat_flattener_configure(reused.handle, &s), JFLAT_OK);
            for (const std::string& document : documents) {
                // Uses the library's default allocation, apart from the tracked one, so the checks
                // at the end concern just the two handles that are reused.
                Flattener fresh;
                ASSERT_EQ(jflat_flattener_configure(fresh.handle, &s), JFLAT_OK);
                std::string expected, got, pieces;
                jflat_result result = fresh.run(document, expected);
                EXPECT_EQ(reused.run(document, got), result);
                EXPECT_EQ(got, expected);
                Chunked chunked;
                chunked.bytes = document;
                // The second run of this document on the reused handle, now in pieces of at most 7
                // bytes, so tokens are split between reads.
                EXPECT_EQ(jflat_flatten(reused.handle, jflat_source_callback(Chunked::read, &chunked), append, &pieces),
                          result);
                EXPECT_EQ(pieces, expected);
                // s refers into the array, so comparing addresses picks out the first element, the
                // defaults. Only those records go back to JSON: back was never configured and
                // expects tabs, not the bar of settings[1].
                if (result == JFLAT_OK && &s == settings) {
                    std::string json, again;
                    ASSERT_EQ(back.run(expected, json), JFLAT_OK);
                    Unflattener fresh_back;
                    ASSERT_EQ(fresh_back.run(expected, again), JFLAT_OK);
                    EXPECT_EQ(json, again);
                }
            }
        }
    }
    // Checked after the scope above has closed, since both handles hold blocks until they are
    // freed.
    EXPECT_TRUE(tracking.live.empty());
    EXPECT_EQ(tracking.foreign, 0);
}

TEST(CInterface, TheHandleComesFromTheAllocator) {
    jflat_test::TrackingAllocator tracking;
    // Requests are numbered from 0, so the first one, for the handle itself, is refused.
    tracking.fail_at = 0;
    jflat::Allocator seam = tracking.seam();
    jflat_allocator allocator = {seam.reallocate, seam.release, seam.context};
    jflat_flattener* f = reinterpret_cast<jflat_flattener*>(1);
    EXPECT_EQ(jflat_flattener_new(&allocator, &f), JFLAT_NO_MEMORY);
    EXPECT_EQ(f, nullptr);
    // calls is the number of the next request. That one is granted and makes the handle; the one
    // after it is refused, which falls inside the first run. If making a handle ever took a second
    // request, the assertion on the next line would fail.
    tracking.fail_at = tracking.calls + 1;
    ASSERT_EQ(jflat_flattener_new(&allocator, &f), JFLAT_OK);
    std::string out;
    EXPECT_EQ(jflat_flatten(f, memory(DOCUMENT), append, &out), JFLAT_NO_MEMORY);
    jflat_flattener_free(f);
    EXPECT_TRUE(tracking.live.empty());
}

// Where each fault is found: the offending byte, or the input's length for
// a document cut short; and the kind.
TEST(CInterface, FaultsSayWhereAndWhat) {
    // 63 levels are allowed, so the 64th bracket, at offset 63, is the fault. Behind {\"a\": the
    // object takes one level, 62 brackets still fit, and the fault is at 5 + 62 = 67.
    std::string deep(64, '[');
    // One bracket and 127 digits, the longest number accepted. A further digit is the 128th and
    // stands at offset 128, which is the fault. With a space there instead, the number is whole
    // and the stray 1 at 129 is the fault.
    std::string long_number = "[" + std::string(127, '1');
    struct Case {
        std::string document;
        jflat_result result;
        uint64_t offset;
    } cases[] = {
        {"[1,2", JFLAT_INVALID_JSON, 4},
        {"[1,]", JFLAT_INVALID_JSON, 3},
        {"{\"a\" 1}", JFLAT_INVALID_JSON, 5},
        {"[tru]", JFLAT_INVALID_JSON, 4},
        {"[nulL]", JFLAT_INVALID_JSON, 4},
        {"[fals", JFLAT_INVALID_JSON, 5},
        {"[\"a\x01\"]", JFLAT_INVALID_JSON, 3},
        {"[\"ab\\q\"]", JFLAT_INVALID_JSON, 5},
        {"[\"\\u12x4\"]", JFLAT_INVALID_JSON, 6},
        {"[\"abc", JFLAT_INVALID_JSON, 5},
        {"1 2", JFLAT_INVALID_JSON, 2},
        {"]", JFLAT_INVALID_JSON, 0},
        {"[}", JFLAT_INVALID_JSON, 1},
        {deep, JFLAT_TOO_DEEP, 63},
        {"{\"a\":" + deep, JFLAT_TOO_DEEP, 5 + 62},
        {long_number + "1]", JFLAT_NUMBER_TOO_LONG, 128},
        {long_number + " 1]", JFLAT_INVALID_JSON, 129},
        {long_number + "]", JFLAT_OK, 0},
        {std::string(100000, ' ') + "[x]", JFLAT_INVALID_JSON, 100001},
        {"[\"" + std::string(100000, 'a') + "\x02\"]", JFLAT_INVALID_JSON, 100002},
    };
    Flattener f;
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(f.run(c.document, out), c.result) << c.document.substr(0, 40);
        // The handle is shared by all the cases, so each run has to replace the offset of the one
        // before. A run that succeeds reports 0.
        EXPECT_EQ(jflat_flattener_error_offset(f.handle), c.offset) << c.document.substr(0, 40);
        // Read a byte at a time, the blocks' bounds fall everywhere.
        Chunked one;
        one.bytes = c.document;
        one.chunk = 1;
        out.clear();
        EXPECT_EQ(jflat_flatten(f.handle, jflat_source_callback(Chunked::read, &one), append, &out), c.result)
            << c.document.substr(0, 40);
        EXPECT_EQ(jflat_flattener_error_offset(f.handle), c.offset) << c.document.substr(0, 40);
    }
    std::string out;
    // A refused write is a result of its own and must not spoil the handle: the same document then
    // flattens, and no offset is left over.
    EXPECT_EQ(jflat_flatten(f.handle, memory("[1]"), refuse, nullptr), JFLAT_WRITE_ERROR);
    EXPECT_EQ(f.run("[1]", out), JFLAT_OK);
    EXPECT_EQ(jflat_flattener_error_offset(f.handle), 0u);
}

TEST(CInterface, MalformedRecordsSayLineOffsetAndReason) {
    struct Case {
        std::string records;
        uint64_t line, offset;
    } cases[] = {
        {"\to\t\n.a\tn\t1\n[]\tn\t2\n", 3, 11},
        {"\ta\t\n[]\tn\t1\nbad\n", 3, 11},
        {"\to\t\n\n\n.a\tx\t1\n", 4, 6},
        {"\ta\t\n[]\ts\t" + std::string(300000, 'x') + "\n.x\tn\t1\n", 3, 300010},
    };
    Unflattener u;
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(u.run(c.records, out), JFLAT_MALFORMED_RECORDS) << c.records;
        EXPECT_EQ(jflat_unflattener_error_line(u.handle), c.line) << c.records;
        EXPECT_EQ(jflat_unflattener_error_offset(u.handle), c.offset) << c.records;
        ASSERT_NE(jflat_unflattener_error_reason(u.handle), nullptr);
        EXPECT_GT(std::strlen(jflat_unflattener_error_reason(u.handle)), 0u);
        // Read in pieces, the same record is found.
        Chunked pieces;
        pieces.bytes = c.records;
        pieces.chunk = 3;
        EXPECT_EQ(jflat_unflatten(u.handle, jflat_source_callback(Chunked::read, &pieces), append, &out),
                  JFLAT_MALFORMED_RECORDS);
        EXPECT_EQ(jflat_unflattener_error_offset(u.handle), c.offset) << c.records;
    }
    std::string out;
    EXPECT_EQ(u.run("\to\t\n", out), JFLAT_OK);
    EXPECT_EQ(jflat_unflattener_error_line(u.handle), 0u);
    EXPECT_EQ(jflat_unflattener_error_reason(u.handle), nullptr);
}

TEST(CInterface, ResultsHaveMessagesAndTheVersionIsTheHeaders) {
    std::vector<std::string> seen;
    // Relies on the results being consecutive, with JFLAT_BAD_ARGUMENT the last. A result added
    // after it has to become the new bound here and in the check below, which expects the value
    // one past the end to be unknown.
    for (int r = JFLAT_OK; r <= JFLAT_BAD_ARGUMENT; ++r) {
        std::string message = jflat_result_message(r);
        EXPECT_FALSE(message.empty());
        EXPECT_NE(message, "unknown result") << r;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), message), 0) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
        seen.push_back(message);
    }
    EXPECT_STREQ(jflat_result_message(-1), "unknown result");
    EXPECT_STREQ(jflat_result_message(JFLAT_BAD_ARGUMENT + 1), "unknown result");
    EXPECT_STREQ(jflat_version(), JFLAT_VERSION);
}

// A descriptor of a large regular file, read on four threads: the bytes,
// result and file offset of reading it in order, from where it was left.
TEST(CInterface, ThreadsOnARegularFileGiveTheBytesInOrder) {
    // mkstemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char path[] = "/tmp/jflat-c-interface-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The name goes at once, while the open descriptor keeps the file. It disappears when the
    // descriptor is closed, even if an assertion ends the test early.
    unlink(path);
    // Eight bytes that are not JSON. Reading must start at the descriptor's position, after them;
    // a reader that began at the start of the file would fail on the first byte.
    std::string prefix = "garbage ";
    std::string document = "[";
    for (int i = 0; document.size() < (40u << 20); ++i)
        document += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + ",\"s\":\"text\\t" + std::to_string(i * 7) + "\"}";
    // Taken before the closing bracket is added: the comma promises another element, so the brace,
    // the very last byte, is the fault. Everything before it is valid, so the threads have some 40
    // MB of records to put in order before reaching it.
    std::string bad = document + ",}";
    document += "]";
    for (const std::string* body : {&document, &bad}) {
        // Emptied first, so that nothing of the earlier body can remain behind a shorter one.
        // pwrite leaves the file position alone; the lseek below is what sets it.
        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(pwrite(fd, prefix.data(), prefix.size(), 0), static_cast<ssize_t>(prefix.size()));
        ASSERT_EQ(pwrite(fd, body->data(), body->size(), static_cast<off_t>(prefix.size())),
                  static_cast<ssize_t>(body->size()));
        std::string in_order, threaded;
        uint64_t offsets[2], error_offsets[2];
        jflat_result results[2];
        for (unsigned threads : {1u, 4u}) {
            int k = threads == 1 ? 0 : 1;
            // Needed before each run: the descriptor is shared, and the run before has moved its
            // position.
            ASSERT_EQ(lseek(fd, static_cast<off_t>(prefix.size()), SEEK_SET), static_cast<off_t>(prefix.size()));
            Flattener f;
            jflat_flatten_settings s;
            jflat_flatten_settings_init(&s);
            s.threads = threads;
            ASSERT_EQ(jflat_flattener_configure(f.handle, &s), JFLAT_OK);
            results[k] = jflat_flatten(f.handle, jflat_source_fd(fd), append, k ? &threaded : &in_order);
            offsets[k] = static_cast<uint64_t>(lseek(fd, 0, SEEK_CUR));
            error_offsets[k] = jflat_flattener_error_offset(f.handle);
        }
        EXPECT_EQ(results[0], body == &document ? JFLAT_OK : JFLAT_INVALID_JSON);
        EXPECT_EQ(results[1], results[0]);
        EXPECT_EQ(offsets[1], offsets[0]);
        EXPECT_EQ(error_offsets[1], error_offsets[0]);
        if (body == &bad) {
            // Error offsets count from where reading began, so the 8 bytes of prefix are not in
            // them.
            EXPECT_EQ(error_offsets[0], bad.size() - 1);
        }
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a failure,
        // tens of megabytes each. The size check after it rules out two outputs that agree only
        // because both are short.
        EXPECT_TRUE(threaded == in_order) << "the records differ";
        EXPECT_GT(in_order.size(), document.size());
    }
    close(fd);
}

} // namespace

namespace {

// A handle takes its large blocks (the reader's state, the writers' output
// blocks, junflat's record block) on its first run and keeps them: later
// runs of the same document ask the allocator for none of them.
TEST(CInterface, AHandleKeepsItsWorkingMemoryBetweenRuns) {
    jflat_test::TrackingAllocator tracking;
    jflat::Allocator seam = tracking.seam();
    jflat_allocator allocator = {seam.reallocate, seam.release, seam.context};
    // Counts the requests of 32768 bytes or more, starting at the given index of the log. Taking
    // the log's length after the first run as that index leaves just the later runs to be counted;
    // small requests are still allowed there.
    auto large_requests = [&](std::size_t from) {
        std::size_t large = 0;
        for (std::size_t i = from; i < tracking.sizes.size(); ++i) large += tracking.sizes[i] >= (32u << 10);
        return large;
    };
    std::string records;
    {
        Flattener f(&allocator);
        ASSERT_EQ(f.run(DOCUMENT, records), JFLAT_OK);
        std::size_t after_first = tracking.sizes.size();
        EXPECT_GE(large_requests(0), 2u);
        for (int i = 0; i < 3; ++i) {
            std::string again;
            ASSERT_EQ(f.run(DOCUMENT, again), JFLAT_OK);
            EXPECT_EQ(again, records);
        }
        EXPECT_EQ(large_requests(after_first), 0u);
    }
    {
        Unflattener u(&allocator);
        std::string json, again;
        ASSERT_EQ(u.run(records, json), JFLAT_OK);
        std::size_t after_first = tracking.sizes.size();
        EXPECT_GE(large_requests(0), 2u);
        ASSERT_EQ(u.run(records, again), JFLAT_OK);
        EXPECT_EQ(again, json);
        EXPECT_EQ(large_requests(after_first), 0u);
    }
    EXPECT_TRUE(tracking.live.empty());
}

} // namespace

namespace {

// Records as data through a handle: the batches' rendered records are
// flatten's bytes, a bound of 0 is refused, a receiver that stops ends the
// run, and the handle's settings hold for them too.
TEST(CInterface, RecordsAsDataThroughAHandle) {
    Flattener f;
    // Makes nine records: the outer array, the first object with its string, its array and three
    // numbers, then the second object and its member. The bounds below thus go from one record a
    // batch to more than the whole document holds.
    std::string doc = "[" + std::string("{\"s\":\"a\\u0000b\",\"n\":[1,2,3]},") + "{\"last\":true}]";
    std::string got;
    // A bound of 0 is refused before any record is delivered, so got stays empty.
    EXPECT_EQ(jflat_flatten_records(f.handle, memory(doc), 0, keep_records, &got), JFLAT_BAD_ARGUMENT);
    EXPECT_EQ(got, "");
    for (size_t bound : {size_t(1), size_t(3), size_t(1000)}) {
        got.clear();
        EXPECT_EQ(jflat_flatten_records(f.handle, memory(doc), bound, keep_records, &got), JFLAT_OK);
        EXPECT_EQ(got, flattened(doc)) << bound;
    }
    struct Stop {
        size_t calls = 0;
        static int receive(void* context, const jflat_record*, size_t) {
            // Answers 1 to the first batch and 0 to the second. With a bound of 1, exactly two
            // calls show that nothing is delivered once the receiver has said stop.
            return ++static_cast<Stop*>(context)->calls < 2;
        }
    } stop;
    EXPECT_EQ(jflat_flatten_records(f.handle, memory(doc), 1, Stop::receive, &stop), JFLAT_STOPPED);
    EXPECT_EQ(stop.calls, 2u);
    got.clear();
    EXPECT_EQ(jflat_flatten_records(f.handle, memory("[1,"), 8, keep_records, &got), JFLAT_INVALID_JSON);
    EXPECT_EQ(jflat_flattener_error_offset(f.handle), 3u);
    jflat_flatten_settings s;
    jflat_flatten_settings_init(&s);
    s.show_index = 1;
    ASSERT_EQ(jflat_flattener_configure(f.handle, &s), JFLAT_OK);
    got.clear();
    EXPECT_EQ(jflat_flatten_records(f.handle, memory("[7]"), 8, keep_records, &got), JFLAT_OK);
    EXPECT_EQ(got, "\ta\t\n[0]\tn\t7\n");
}

} // namespace

namespace {

// JSON Lines through the handle: a bad line says its number and where it
// starts, and deeper than allowed is told apart there too.
TEST(CInterface, LinesSayTheLineAtFault) {
    Flattener f;
    jflat_flatten_settings s;
    jflat_flatten_settings_init(&s);
    s.lines = 1;
    ASSERT_EQ(jflat_flattener_configure(f.handle, &s), JFLAT_OK);
    struct Case {
        std::string input;
        jflat_result result;
        uint64_t line, offset;
    } cases[] = {
        {"1\n[2,3]\n", JFLAT_OK, 0, 0},
        {"1\n[2,\n3\n", JFLAT_INVALID_JSON, 2, 2},
        {"\n\n{\"a\":1} 2\n", JFLAT_INVALID_JSON, 3, 2},
        {"[]\n" + std::string(64, '['), JFLAT_TOO_DEEP, 2, 3},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(f.run(c.input, out), c.result) << c.input;
        EXPECT_EQ(jflat_flattener_error_line(f.handle), c.line) << c.input;
        EXPECT_EQ(jflat_flattener_error_offset(f.handle), c.offset) << c.input;
    }
    std::string out;
    // Each line is written as an element of an array, its path beginning with [], but no record
    // for that outer array comes first. The 2 inside the second line's own array is therefore at
    // [][].
    ASSERT_EQ(f.run("{\"k\":1}\n[2]\n", out), JFLAT_OK);
    EXPECT_EQ(out, "[]\to\t\n[].k\tn\t1\n[]\ta\t\n[][]\tn\t2\n");
}

} // namespace
