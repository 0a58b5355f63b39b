// junflat's option scan: the settings each command line gives, or the
// message that rejects it.
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/junflat/options.h"

namespace {

struct Case {
    std::vector<std::string> args;
    int status;
    std::string message; // when status is 3
    bool compact = false, each = false, escaped = true;
    int fs = '\t', rs = '\n';
    bool lines = false;
};

void PrintTo(const Case& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << "[" << a << "] ";
}

const std::string USAGE = "usage: junflat [-c] [-u] [-F fs] [-R rs]\n";

Case ok(std::vector<std::string> args, bool compact, bool each, int fs = '\t', int rs = '\n', bool escaped = true) {
    return {std::move(args), 0, "", compact, each, escaped, fs, rs};
}
Case bad(std::vector<std::string> args, std::string message = USAGE) { return {std::move(args), 3, std::move(message)}; }

class Options : public testing::TestWithParam<Case> {};

TEST_P(Options, Scan) {
    const Case& c = GetParam();
    std::vector<std::string> words = {"junflat"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    jflat::UnflattenSettings s;
    const char* message = nullptr;
    jflat::MessageRoom room;
    int status = jflat::scan_unflatten_options(static_cast<int>(words.size()), argv.data(), s, message, room);
    ASSERT_EQ(status, c.status);
    if (status) {
        EXPECT_EQ(std::string(message), c.message);
        return;
    }
    EXPECT_EQ(s.compact, c.compact);
    EXPECT_EQ(s.flush_each_record, c.each);
    EXPECT_EQ(s.escaped, c.escaped);
    EXPECT_EQ(s.field_separator, c.fs);
    EXPECT_EQ(s.record_separator, c.rs);
    EXPECT_EQ(s.lines, c.lines);
}

// -l, grouped with the others or alone, and the usage line that still
// leaves it out.
Case lines(std::vector<std::string> args, bool compact, bool each, int fs = '\t', int rs = '\n', bool escaped = true) {
    Case c = ok(std::move(args), compact, each, fs, rs, escaped);
    c.lines = true;
    return c;
}
INSTANTIATE_TEST_SUITE_P(JsonLines, Options,
                         testing::Values(lines({"-l"}, false, false), lines({"-lcu"}, true, true),
                                         lines({"-c", "-l", "--"}, true, false),
                                         lines({"-lF", ",", "-R;"}, false, false, ',', ';', false),
                                         bad({"-lx"}), bad({"-l", "file"}), bad({"--", "-l"})));

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Options,
    testing::Values(
        ok({}, false, false), ok({"-c"}, true, false), ok({"-u"}, false, true), ok({"-cu"}, true, true),
        ok({"-c", "-u", "--"}, true, true),
        // -F and -R take the rest of their argument, or the next one, and
        // switch to the stripping writer.
        ok({"-F", ","}, false, false, ',', '\n', false), ok({"-F,"}, false, false, ',', '\n', false),
        ok({"-R", ";"}, false, false, '\t', ';', false), ok({"-cR;"}, true, false, '\t', ';', false),
        // The next argument is the value even when it looks like an option.
        bad({"-F", "-"}, "junflat: field separator '-': numbers, true, false and null hold this byte\n"),
        bad({"-F", "-c"}, "invalid number\n"),
        ok({"-R", "\\0", "-F", "\\x41"}, false, false, 'A', 0, false), ok({"-F", "\\t"}, false, false, '\t', '\n', false),
        ok({"-F", ":", "-F", ";"}, false, false, ';', '\n', false),
        // Separators that jflat's records cannot keep apart from a path,
        // a type or a value, each as it is read; then the two as the last
        // -F and -R left them, or their defaults, must differ.
        bad({"-F", "["}, "junflat: field separator '[': paths hold this byte\n"),
        bad({"-R", "]"}, "junflat: record separator ']': paths hold this byte\n"),
        bad({"-F", "7"}, "junflat: field separator '7': paths hold this byte\n"),
        bad({"-F", "\\x2e"}, "junflat: field separator '.': paths hold this byte\n"),
        bad({"-R", "e"}, "junflat: record separator 'e': numbers, true, false and null hold this byte\n"),
        bad({"-F", "u"}, "junflat: field separator 'u': numbers, true, false and null hold this byte\n"),
        bad({"-R", "o"}, "junflat: record separator 'o': it is a type letter\n"),
        bad({"-R", "?"}, "junflat: record separator '?': it is a type letter\n"),
        bad({"-F", ",", "-R", ","}, "junflat: field and record separators are both ','\n"),
        bad({"-F", "\\n"}, "junflat: field and record separators are both '\\n'\n"),
        bad({"-F", "0x1f", "-R", "\\x1f"}, "junflat: field and record separators are both '\\x1f'\n"),
        bad({"-F", ".", "-F", ","}, "junflat: field separator '.': paths hold this byte\n"), bad({"-R", "+", "-x"}, "junflat: record separator '+': numbers, true, false and null hold this byte\n"),
        // A type letter is kept apart from a field separator by its place,
        // and a backslash is a byte like any other to the stripping writer.
        ok({"-F", "o"}, false, false, 'o', '\n', false), ok({"-F", "?", "-R", "\\\\"}, false, false, '?', '\\', false),
        // The separator's own messages, as jflat gives them.
        bad({"-F", ""}, "invalid character\n"), bad({"-F", "256"}, "invalid number\n"),
        bad({"-R", "\\tt"}, "unsupported format\n"), bad({"-F\\q"}, "unsupported escape character\n"),
        // Anything else is a usage error: other letters, operands, a lone
        // dash, an empty argument, a missing separator, anything after --.
        bad({"-n"}), bad({"-cx"}), bad({"file"}), bad({"-"}), bad({""}), bad({"-F"}), bad({"-c", "-R"}),
        bad({"--", "-c"}), bad({"---"}), bad({"-c", "records"})));

// Every byte as either separator: refused exactly when jflat's records hold
// it where junflat would look for it, by the list the README gives, for
// the first reason of the list that holds.
TEST(Options, EveryByteAsSeparator) {
    auto reason = [](unsigned char byte, bool record) -> std::string {
        if (byte != 0 && std::strchr(".[]0123456789", byte)) return "paths hold this byte";
        if (byte != 0 && std::strchr("+-eEtrufalsn", byte)) return "numbers, true, false and null hold this byte";
        if (record && byte != 0 && std::strchr("ob?", byte)) return "it is a type letter";
        return "";
    };
    for (bool record : {false, true}) {
        for (int byte = 0; byte < 256; ++byte) {
            // The other separator is given too, as a byte that is neither
            // refused nor this one.
            char value[8], other[8];
            std::snprintf(value, sizeof value, "\\x%02x", byte);
            std::snprintf(other, sizeof other, "\\x%02x", byte == 1 ? 2 : 1);
            std::vector<std::string> words = {"junflat", record ? "-R" : "-F", value, record ? "-F" : "-R", other};
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(&w[0]);
            argv.push_back(nullptr);
            jflat::UnflattenSettings s;
            const char* message = nullptr;
            jflat::MessageRoom room;
            int status = jflat::scan_unflatten_options(static_cast<int>(words.size()), argv.data(), s, message, room);
            const std::string why = reason(static_cast<unsigned char>(byte), record);
            SCOPED_TRACE(std::string(record ? "record" : "field") + " separator " + value);
            if (why.empty()) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(record ? s.record_separator : s.field_separator, byte);
            } else {
                ASSERT_EQ(status, 3);
                EXPECT_EQ(std::string(message), std::string("junflat: ") + (record ? "record" : "field") +
                                                    " separator '" + static_cast<char>(byte) + "': " + why + "\n");
            }
        }
    }
}

} // namespace
