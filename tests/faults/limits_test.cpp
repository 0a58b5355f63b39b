// Exhausted memory and hostile input, through the whole program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "same_bytes.h"

using jflat_test::ProcessResult;
using jflat_test::ProcessSetup;
using jflat_test::run_jflat;

// AddressSanitizer reserves terabytes of shadow memory at start, so a
// binary built with it cannot run under an address-space limit at all.
#if defined(__SANITIZE_ADDRESS__)
#define JFLAT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JFLAT_UNDER_ASAN 1
#endif
#endif

namespace {

const char INVALID[] = "error: invalid JSON\n";
const char NO_MEMORY[] = "error: cannot allocate enough memory\n";

std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

using jflat_test::same_bytes;

// Runs jflat with input from a file: the runner's pipe feeding blocks on a
// large write while jflat waits for its large output to be read.
ProcessResult run_jflat_on_file(const std::vector<std::string>& args, const std::string& input) {
    char name[] = "/tmp/jflat-input-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    ProcessSetup setup;
    setup.stdin_path = name;
    ProcessResult r;
    if (written) r = run_jflat(args, setup);
    unlink(name);
    if (!written) throw std::runtime_error("cannot write the input file");
    return r;
}

// ---------------------------------------------------------------- memory

TEST(ExhaustedMemory, StringTooLongToBuffer) {
#ifdef JFLAT_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit cannot be applied to a sanitizer build";
#else
    // The limit would hold the emulator's own allocations too, which alone
    // are larger than it (qemu-user's code buffer is 128 MB).
    if (jflat_test::jflat_emulated())
        GTEST_SKIP() << "jflat runs under an emulator, which cannot start under this address-space limit";
    // 96 MB of string under a 64 MB address space: the string buffer cannot
    // grow that far, whatever else the program has mapped.
    std::string long_string(96u << 20, 'x');
    struct Case {
        const char* name;
        std::string input;
        const char* out;
    } cases[] = {
        {"string value", "[\"a\",1,\"" + long_string + "\"]", "\ta\t\n[]\ts\ta\n[]\tn\t1\n"},
        {"member name", "{\"a\":true,\"" + long_string + "\":1}", "\to\t\n.a\tb\ttrue\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessSetup setup;
        setup.input = c.input;
        setup.address_space_limit = 64ull << 20;
        ProcessResult r = run_jflat({}, setup);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, NO_MEMORY);
        EXPECT_EQ(r.status, 2);
    }
#endif
}

// A document that reads in order under an address-space limit reads under
// it on threads too: whatever the threads cannot have there, all they hold
// (their stacks among it) is given back before the rest is read in order.
TEST(ExhaustedMemory, ALimitThatReadingInOrderMeetsIsEnoughOnThreads) {
#ifdef JFLAT_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit cannot be applied to a sanitizer build";
#else
    if (jflat_test::jflat_emulated())
        GTEST_SKIP() << "jflat runs under an emulator, which cannot start under this address-space limit";
    // Large enough to be read on threads: a long name on the path of cuts,
    // then a string longer than the threads can hold beside their buffers.
    std::string values = "{\"a\":[";
    while (values.size() < (2u << 20)) values += "{\"id\":" + std::to_string(values.size()) + ",\"v\":[true]},";
    const std::string document = values + "0],\"" + std::string(4u << 20, 'n') + "\":[1,2,\"" +
                                 std::string(30u << 20, 's') + "\"]}";
    char name[] = "/tmp/jflat-input-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    bool written = write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
    close(fd);
    auto read_under = [&](const char* threads, unsigned long long limit) {
        setenv("JFLAT_THREADS", threads, 1);
        ProcessSetup setup;
        setup.stdin_path = name;
        setup.address_space_limit = limit;
        ProcessResult r = run_jflat({}, setup);
        unsetenv("JFLAT_THREADS");
        return r;
    };
    ProcessResult unlimited = read_under("1", 0);
    // The smallest limit, to a MiB, under which it reads in order.
    unsigned long long fails = 16, works = 512;
    auto reads = [&](const ProcessResult& r) { return r.status == 0 && r.err.empty() && same_bytes(r.out, unlimited.out); };
    while (works - fails > 1) {
        unsigned long long mid = (fails + works) / 2;
        (reads(read_under("1", mid << 20)) ? works : fails) = mid;
    }
    // A MiB more, for what the threads' small blocks may leave in the C
    // library's heap.
    const unsigned long long limit = (works + 1) << 20;
    for (const char* threads : {"2", "4", "8"}) {
        SCOPED_TRACE(std::string(threads) + " threads, " + std::to_string(limit >> 10) + " KiB");
        ProcessResult r = read_under(threads, limit);
        EXPECT_TRUE(same_bytes(r.out, unlimited.out));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    unlink(name);
    ASSERT_TRUE(written);
    EXPECT_EQ(unlimited.status, 0);
    EXPECT_LT(works, 512u);
#endif
}

// ---------------------------------------------------------------- nesting

TEST(HostileInput, NestingFarBeyondTheLimit) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string out;
        const char* err;
        int status;
    };
    std::string arrays, objects, indexed;
    for (int depth = 0; depth < 63; ++depth) {
        arrays += repeat("[]", depth) + "\ta\t\n";
        objects += repeat(".a", depth) + "\to\t\n";
        indexed += repeat("[0]", depth) + "\ta\t\n";
    }
    Case cases[] = {
        // The 63 opens are reported, the 64th is refused.
        {"arrays", {}, std::string(100000, '['), arrays, INVALID, 1},
        {"objects", {}, repeat("{\"a\":", 100000), objects, INVALID, 1},
        {"arrays, -n", {"-n"}, std::string(100000, '['), indexed, INVALID, 1},
        // Closing brackets far beyond any open one.
        {"closes", {}, "[]" + std::string(100000, ']'), "\ta\t\n", INVALID, 1},
        // The deepest accepted document, for contrast.
        {"63 levels", {}, std::string(63, '[') + "1" + std::string(63, ']'),
         arrays + repeat("[]", 63) + "\tn\t1\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = run_jflat(c.args, c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// ---------------------------------------------------------------- bytes

TEST(HostileInput, NulByte) {
    using namespace std::string_literals;
    struct Case {
        std::string input;
        const char* out;
    } cases[] = {
        {"\0"s, ""},
        {" \0 1"s, ""},
        {"[1,\0]"s, "\ta\t\n[]\tn\t1\n"},
        {"1\0"s, "\tn\t1\n"}, // the NUL ends the number, then refuses the document
        {"[\"a\0\"]"s, "\ta\t\n"},
        {"{\"k\0\":1}"s, "\to\t\n"},
        {"[tr\0e]"s, "\ta\t\n"},
        {"{\"a\":1\0}"s, "\to\t\n.a\tn\t1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        ProcessResult r = run_jflat({}, c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, INVALID);
        EXPECT_EQ(r.status, 1);
    }
}

TEST(HostileInput, EveryRawControlByteInsideAString) {
    for (int b = 0; b < 0x20; ++b) {
        SCOPED_TRACE(b);
        std::string byte(1, static_cast<char>(b));
        ProcessResult value = run_jflat({}, "[\"ok\",\"a" + byte + "b\"]");
        EXPECT_EQ(value.out, "\ta\t\n[]\ts\tok\n");
        EXPECT_EQ(value.err, INVALID);
        EXPECT_EQ(value.status, 1);
        ProcessResult name = run_jflat({"-r"}, "{\"k" + byte + "\":1}");
        EXPECT_EQ(name.out, "\to\t\n");
        EXPECT_EQ(name.err, INVALID);
        EXPECT_EQ(name.status, 1);
    }
}

TEST(HostileInput, BytesFromDelUpAreContent) {
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{}, "\ts\ta\xc3\xa9\xff\x80" "b\n"},
        {{"-r"}, "\ts\ta\x7f\xc3\xa9\xff\x80" "b\n"},
    };
    for (const auto& c : cases) {
        ProcessResult r = run_jflat(c.args, "\"a\x7f\xc3\xa9\xff\x80" "b\"");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(HostileInput, EveryControlCodePointThroughEscapes) {
    // \u0000 to \u001f in one string: the escapes are legal, and what
    // reaches the record depends on the writer.
    std::string doc = "\"";
    std::string all_raw;
    for (int b = 0; b < 0x20; ++b) {
        const char* hex = "0123456789abcdef";
        doc += std::string("\\u00") + hex[b >> 4] + hex[b & 15];
        if (b) all_raw += static_cast<char>(b); // code point 0 gives no byte
    }
    doc += "\"";
    std::string low(all_raw, 0, 8), high(all_raw, 10); // around TAB and LF
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, "\ts\t\\t\\n\n"},
        {{"-r"}, "\ts\t" + low + "\\t\\n" + high + "\n"},
        // The record separator is still LF, so LF is dropped as a separator byte.
        {{"-F", ","}, ",s,\t\n"},
        {{"-r", "-F", ","}, ",s," + low + "\t" + high + "\n"},
        {{"-F", ",", "-R", ";"}, ",s,\t\n;"},
        {{"-r", "-F", ",", "-R", ";"}, ",s," + all_raw + ";"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProcessResult r = run_jflat(c.args, doc);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// ---------------------------------------------------------------- size

TEST(HostileInput, MultiMegabyteNamesAndValues) {
    std::string key(3u << 20, 'k');
    std::string value(5u << 20, 'v');
    ProcessResult r =
        run_jflat_on_file({}, "{\"" + key + "\":[1,{\"" + key + "\":\"" + value + "\"}]}");
    EXPECT_TRUE(same_bytes(r.out, "\to\t\n"
                                  "." + key + "\ta\t\n"
                                  "." + key + "[]\tn\t1\n"
                                  "." + key + "[]\to\t\n"
                                  "." + key + "[]." + key + "\ts\t" + value + "\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // A long name made of escapes: decoded while it streams, re-escaped in
    // the path.
    r = run_jflat_on_file({}, "{\"" + repeat("ab\\n\\u00e9", 1u << 20) + "\":null}");
    EXPECT_TRUE(same_bytes(r.out, "\to\t\n." + repeat("ab\\n\xc3\xa9", 1u << 20) + "\t?\tnull\n"));
    EXPECT_EQ(r.status, 0);
}

TEST(HostileInput, MegabyteNumber) {
    // Cut at 127 characters and reported; the 128th then refuses the document.
    std::string digits(1u << 20, '7');
    struct Case {
        std::string input;
        std::string out;
    } cases[] = {
        {digits, "\tn\t" + digits.substr(0, 127) + "\n"},
        {"[-" + digits + "]", "\ta\t\n[]\tn\t-" + digits.substr(0, 126) + "\n"},
        {"{\"n\":1." + digits + "e+5}", "\to\t\n.n\tn\t1." + digits.substr(0, 125) + "\n"},
    };
    for (const auto& c : cases) {
        ProcessResult r = run_jflat_on_file({}, c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, INVALID);
        EXPECT_EQ(r.status, 1);
    }
}

// ---------------------------------------------------------------- truncation

TEST(HostileInput, TruncatedAtEveryByte) {
    // An object document: every proper prefix but the empty one is
    // unfinished. The records written are those of the values completed in
    // the prefix, so they are a whole-record prefix of the full output.
    const std::string doc = "{\"a\":[true,null,\"x\\ty\"],\"b\":{\"c\":false}}";
    const std::string full = "\to\t\n.a\ta\t\n.a[]\tb\ttrue\n.a[]\t?\tnull\n.a[]\ts\tx\\ty\n"
                             ".b\to\t\n.b.c\tb\tfalse\n";
    ProcessResult whole = run_jflat({}, doc);
    ASSERT_EQ(whole.out, full);
    ASSERT_EQ(whole.status, 0);
    for (std::size_t cut = 1; cut < doc.size(); ++cut) {
        SCOPED_TRACE(doc.substr(0, cut));
        ProcessResult r = run_jflat({}, doc.substr(0, cut));
        EXPECT_EQ(full.compare(0, r.out.size(), r.out), 0) << r.out;
        EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
        EXPECT_EQ(r.err, INVALID);
        EXPECT_EQ(r.status, 1);
    }
    // A top-level number is complete at every cut and reported as far as it goes.
    const std::string number = "-12.5e+3";
    for (std::size_t cut = 1; cut <= number.size(); ++cut) {
        ProcessResult r = run_jflat({}, number.substr(0, cut));
        EXPECT_EQ(r.out, "\tn\t" + number.substr(0, cut) + "\n");
        EXPECT_EQ(r.status, 0);
    }
}

} // namespace
