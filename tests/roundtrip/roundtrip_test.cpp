// The way back, as a property of the two programs together:
//   - jflat OPTS | junflat OPTS', then jflat OPTS again, gives the same
//     records, under -n, -r, -F , -R ';' and the default, for generated
//     documents, the benchmark's corpora and the outside conformance suite;
//   - junflat's JSON is strict whenever the document was;
//   - jflat -n with records left out gives, through junflat, exactly the
//     values kept, arrays renumbered: whole subtrees by path, all object
//     records, all container records, or any records as long as those of
//     the containers between a kept object's record and the values kept
//     inside it stay (otherwise that object takes the rest of such a path
//     as one member name, since jflat writes names as they are).
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generated_document.h"
#include "process.h"
#include "same_bytes.h"
#include "strict_json.h"

namespace {

using jflat_test::ProcessResult;
using jflat_test::StrictJson;

struct OptionSet {
    const char* name;
    std::vector<std::string> jflat;
    std::vector<std::string> junflat;
};

const OptionSet option_sets[] = {
    {"default", {}, {}},
    {"-n", {"-n"}, {}},
    {"-r", {"-r"}, {}},
    {"-F , -R ;", {"-F", ",", "-R", ";"}, {"-F", ",", "-R", ";"}},
};

// Runs the round trip of doc under every option set, junflat compact or
// indented.
void check_round_trip(const std::string& doc, bool strict_document, bool compact) {
    for (const OptionSet& set : option_sets) {
        SCOPED_TRACE(set.name);
        ProcessResult records = jflat_test::run_jflat(set.jflat, doc);
        ASSERT_EQ(records.status, 0) << records.err;
        std::vector<std::string> args = set.junflat;
        if (compact) args.push_back("-c");
        ProcessResult json = jflat_test::run_junflat(args, records.out);
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.err, "");
        if (strict_document) {
            EXPECT_TRUE(StrictJson::check(json.out)) << json.out.substr(0, 400);
        }
        ProcessResult again = jflat_test::run_jflat(set.jflat, json.out);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(jflat_test::same_bytes(again.out, records.out));
    }
}

// ---------------------------------------------------------------- generated

TEST(RoundTrip, GeneratedDocuments) {
    for (unsigned seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        jflat_test::DocumentGenerator generator(seed, {});
        std::string doc = generator.serialize(generator.document());
        ASSERT_TRUE(StrictJson::check(doc)) << doc;
        check_round_trip(doc, true, seed % 2 == 0);
    }
}

// Names that hold "." or "[" round-trip where no open container of their
// first part can take them; whitespace-only and scalar documents too.
TEST(RoundTrip, NamesThatLookLikePaths) {
    for (const char* doc : {"{\"a.b\":1,\"a\":{\"c\":2}}", "{\"x[0]\":[1],\"y]\":{\".\":{\"..\":3}}}",
                            "{\"\":{\"\":{\"\":[]}}}", "  ", "", "\"top\"", "-1.5e3", "[[[[]]],{}]"}) {
        SCOPED_TRACE(doc);
        check_round_trip(doc, StrictJson::check(doc), false);
    }
}

// ---------------------------------------------------------------- corpora

std::string generate_corpus(const std::string& kind, const std::string& size, const std::string& seed) {
    jflat_test::ProcessSetup setup;
    ProcessResult r = jflat_test::run_program(GEN_CORPUS, {kind, size, "--seed", seed}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(RoundTrip, BenchmarkCorpora) {
    for (const char* kind : {"strings", "objects", "numbers"}) {
        for (const char* seed : {"0", "3"}) {
            SCOPED_TRACE(std::string(kind) + " seed " + seed);
            std::string doc = generate_corpus(kind, "96K", seed);
            ASSERT_GT(doc.size(), 50000u);
            check_round_trip(doc, StrictJson::check(doc), seed[0] == '0');
        }
    }
}

// The outside conformance suite: ../shared/corpus beside the source tree,
// or JFLAT_CORPUS_DIR. Its y_ files are valid JSON; its i_ files are left
// to parsers, and jflat accepts some. Both kinds are taken wherever jflat
// accepts the file.
const char* named_corpus_dir() { return std::getenv("JFLAT_CORPUS_DIR"); }

std::string corpus_dir() {
    const char* named = named_corpus_dir();
    return named ? named : std::string(SOURCE_DIR) + "/../shared/corpus";
}

// The suite's file names, sorted, or why the folder could not be listed
// (error), and whether it is simply not there (absent).
struct SuiteListing {
    std::vector<std::string> names;
    std::string error;
    bool absent = false;
};

SuiteListing list_suite(const std::string& dir) {
    SuiteListing listing;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        listing.absent = errno == ENOENT;
        listing.error = "cannot open " + dir + ": " + std::strerror(errno);
        return listing;
    }
    // readdir() tells an error from the end only by errno.
    errno = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if ((name.rfind("y_", 0) == 0 || name.rfind("i_", 0) == 0) && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".json") == 0)
            listing.names.push_back(name);
        errno = 0;
    }
    if (errno != 0) listing.error = "cannot read " + dir + ": " + std::strerror(errno);
    closedir(d);
    std::sort(listing.names.begin(), listing.names.end());
    return listing;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(RoundTrip, ConformanceSuite) {
    const std::string dir = corpus_dir() + "/jsontestsuite";
    SuiteListing suite = list_suite(dir);
    // Only a suite that is not where it is looked for by default is left
    // out: one that was named, or is there, must be read.
    if (suite.absent && !named_corpus_dir()) GTEST_SKIP() << "no conformance suite at " << dir;
    ASSERT_EQ(suite.error, "");
    ASSERT_FALSE(suite.names.empty()) << "no y_ or i_ files in " << dir;
    const std::vector<std::string>& files = suite.names;
    int taken = 0, valid = 0;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        std::string doc = read_file(dir + "/" + name);
        if (jflat_test::run_jflat({}, doc).status != 0) continue;
        ++taken;
        bool strict = StrictJson::check(doc);
        // The check itself must take every valid file.
        if (name[0] == 'y') {
            EXPECT_TRUE(strict);
            ++valid;
        }
        check_round_trip(doc, strict, taken % 2 == 0);
    }
    EXPECT_GT(valid, 80) << "fewer valid files than the suite holds";
    EXPECT_GT(taken, valid);
}

// ---------------------------------------------------------------- subsets

// The records of a document, in order, are its values in order: what any
// subset of them must give back follows from the tree alone.
std::size_t value_count(const jflat_test::Value& v) {
    std::size_t n = 1;
    for (const auto& c : v.children) n += value_count(c.second);
    return n;
}

std::size_t mark_included(const jflat_test::Value& v, std::size_t i, const std::vector<bool>& kept,
                          std::vector<bool>& included) {
    std::size_t self = i++;
    bool any = kept[self];
    for (const auto& c : v.children) {
        std::size_t child = i;
        i = mark_included(c.second, i, kept, included);
        any = any || included[child];
    }
    included[self] = any;
    return i;
}

// A string as junflat writes it, after jflat (without -r) dropped the
// control bytes other than TAB and LF, and DEL.
std::string junflat_string(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) continue;
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += static_cast<char>(c);
    }
    return out + "\"";
}

std::size_t write_included(const jflat_test::Value& v, std::size_t i, const std::vector<bool>& included,
                           std::string& out) {
    ++i;
    if (v.type == 's') out += junflat_string(v.text);
    else if (v.type != 'o' && v.type != 'a') out += v.text;
    else {
        out += v.type == 'o' ? '{' : '[';
        bool first = true;
        for (const auto& c : v.children) {
            if (!included[i]) {
                i += value_count(c.second);
                continue;
            }
            if (!first) out += ',';
            first = false;
            if (v.type == 'o') out += junflat_string(c.first) + ":";
            i = write_included(c.second, i, included, out);
        }
        out += v.type == 'o' ? '}' : ']';
    }
    return i;
}

std::vector<std::string> lines_of(const std::string& records) {
    std::vector<std::string> lines;
    std::istringstream in(records);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The parent of each value, in record order (none for the top level).
void parents_of(const jflat_test::Value& v, std::size_t self, std::size_t& next, std::vector<std::size_t>& parent) {
    for (const auto& c : v.children) {
        std::size_t child = next++;
        parent[child] = self;
        parents_of(c.second, child, next, parent);
    }
}

// Keeps, for each kept record inside a kept object's record, the records of
// the containers between them.
void keep_containers_between(const std::vector<std::string>& lines, const std::vector<std::size_t>& parent,
                             std::vector<bool>& kept) {
    auto type_of = [&](std::size_t i) { return lines[i][lines[i].find('\t') + 1]; };
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!kept[i]) continue;
        std::size_t object = parent[i];
        while (object != SIZE_MAX && !(kept[object] && type_of(object) == 'o')) object = parent[object];
        if (object == SIZE_MAX) continue;
        for (std::size_t p = parent[i]; p != object; p = parent[p]) kept[p] = true;
    }
}

TEST(FilteredSubset, GivesExactlyTheValuesKept) {
    int nonempty = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        jflat_test::DocumentGenerator generator(seed, {false});
        jflat_test::Value root = generator.document();
        ProcessResult records = jflat_test::run_jflat({"-n"}, generator.serialize(root));
        ASSERT_EQ(records.status, 0);
        std::vector<std::string> lines = lines_of(records.out);
        ASSERT_EQ(lines.size(), value_count(root));
        std::vector<std::size_t> parent(lines.size(), SIZE_MAX);
        std::size_t next = 1;
        parents_of(root, 0, next, parent);

        std::mt19937 random(seed);
        const std::string chosen = lines[random() % lines.size()];
        const std::string chosen_path = chosen.substr(0, chosen.find('\t'));
        for (int filter = 0; filter < 5; ++filter) {
            SCOPED_TRACE("filter " + std::to_string(filter));
            std::vector<bool> kept(lines.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const std::string& line = lines[i];
                char type = line[line.find('\t') + 1];
                switch (filter) {
                // grep '^PATH': the records whose path begins so
                case 0: kept[i] = line.compare(0, chosen_path.size(), chosen_path) == 0; break;
                // awk '$2 != "o"'
                case 1: kept[i] = type != 'o'; break;
                // awk '$2 != "o" && $2 != "a"': the values without their containers
                case 2: kept[i] = type != 'o' && type != 'a'; break;
                // one record
                case 3: kept[i] = line == chosen; break;
                // any records, with the containers between a kept object
                // and what is kept inside it
                default: kept[i] = random() % 2; break;
                }
            }
            if (filter == 4) keep_containers_between(lines, parent, kept);
            std::string subset;
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (kept[i]) subset += lines[i] + "\n";
            std::vector<bool> included(lines.size());
            mark_included(root, 0, kept, included);
            std::string expected;
            if (included[0]) {
                write_included(root, 0, included, expected);
                expected += "\n";
                ++nonempty;
            }
            ProcessResult json = jflat_test::run_junflat({"-c"}, subset);
            EXPECT_EQ(json.status, 0) << json.err << subset;
            EXPECT_EQ(json.out, expected) << subset;
        }
    }
    EXPECT_GT(nonempty, 500);
}

} // namespace
