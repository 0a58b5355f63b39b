// jflat's option scan in process: the settings each command line gives, or
// the message that rejects it.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/jflat/options.h"

namespace {

struct Case {
    std::vector<std::string> args; // argv[1] on
    int status;
    std::string message; // when status is 3
    bool index = false, raw = false, each = false, stripped = false;
    int fs = '\t', rs = '\n';
};

void PrintTo(const Case& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << "[" << a << "] ";
}

const std::string USAGE = "usage: jflat [-n] [-r] [-u] [-F fs] [-R rs]\n";

Case ok(std::vector<std::string> args, bool index, bool raw, bool each, bool stripped = false, int fs = '\t',
        int rs = '\n') {
    return {std::move(args), 0, "", index, raw, each, stripped, fs, rs};
}
Case bad(std::vector<std::string> args, std::string message = USAGE) { return {std::move(args), 3, std::move(message)}; }

std::string joined(const jflat::OptionMessage& message) {
    std::string text;
    for (int i = 0; i < message.count; ++i) text.append(message.pieces[i], message.lengths[i]);
    return text;
}

class Options : public testing::TestWithParam<Case> {};

TEST_P(Options, Scan) {
    const Case& c = GetParam();
    std::vector<std::string> words = {"jflat"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    jflat::FlattenSettings s;
    jflat::OptionMessage message{};
    int status = jflat::scan_options(static_cast<int>(words.size()), argv.data(), s, message);
    ASSERT_EQ(status, c.status);
    if (status) {
        EXPECT_EQ(joined(message), c.message);
        return;
    }
    EXPECT_EQ(s.show_index, c.index);
    EXPECT_EQ(s.raw_output, c.raw);
    EXPECT_EQ(s.flush_each_record, c.each);
    EXPECT_EQ(s.text_writer, c.stripped ? jflat::WRITE_STRIPPED : jflat::WRITE_ESCAPED);
    EXPECT_EQ(s.field_separator, c.fs);
    EXPECT_EQ(s.record_separator, c.rs);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Options,
    testing::Values(
        ok({}, false, false, false), ok({"-n"}, true, false, false), ok({"-r", "-u"}, false, true, true),
        ok({"-nru"}, true, true, true),
        // The first character is never looked at; empty arguments are
        // skipped.
        ok({"xn"}, true, false, false), ok({"", "u"}, false, false, false), ok({"-"}, false, false, false),
        // -F and -R take the whole next argument, end their group and choose
        // the stripping writer.
        ok({"-F", ","}, false, false, false, true, ','), ok({"-R", "\\0"}, false, false, false, true, '\t', 0),
        ok({"-nF", ",", "-u"}, true, false, true, true, ','), ok({"-Fn", "x"}, false, false, false, true, 'x'),
        // A separator's own message, or the usage line with the name the
        // program was started by.
        bad({"-F", "-n"}, "invalid number\n"), bad({"-R", ""}, "invalid character\n"),
        bad({"-F", "\\q"}, "unsupported escape character\n"), bad({"-F", "\\tt"}, "unsupported format\n"),
        bad({"-z"}), bad({"-nz"}), bad({"--"}), bad({"file.json"}), bad({"-F"}), bad({"-n", "-R"})));

// The usage line names the program as it was started.
TEST(Options, UsageNamesTheProgram) {
    std::string name = "/opt/tools/jf", option = "-q";
    char* argv[] = {&name[0], &option[0], nullptr};
    jflat::FlattenSettings s;
    jflat::OptionMessage message{};
    ASSERT_EQ(jflat::scan_options(2, argv, s, message), 3);
    EXPECT_EQ(joined(message), "usage: /opt/tools/jf [-n] [-r] [-u] [-F fs] [-R rs]\n");
}

} // namespace
