// A large document in a regular file on standard input, read on several
// threads, gives what reading it in order gives: output, message, status
// and the offset the file is left at (seen through a descriptor that
// shares it with the child).
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process.h"

namespace {

struct Reading {
    jflat_test::ProcessResult result;
    off_t offset;
};

Reading read_file(const std::string& path, const char* threads, const std::vector<std::string>& args,
                  bool junflat = false) {
    setenv("JFLAT_THREADS", threads, 1);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    jflat_test::ProcessSetup setup;
    setup.stdin_fd = fd;
    Reading r;
    r.result = junflat ? jflat_test::run_junflat(args, setup) : jflat_test::run_jflat(args, setup);
    r.offset = lseek(fd, 0, SEEK_CUR);
    close(fd);
    unsetenv("JFLAT_THREADS");
    return r;
}

// Some 40 MiB: past the size from which threads are used.
std::string large_document() {
    std::string d = "{\"items\":[";
    for (int i = 0; d.size() < (40u << 20); ++i)
        d += "{\"id\":" + std::to_string(i) + ",\"tags\":[\"a\\\"b\",\"c\\\\\"],\"ok\":true},";
    d += "{}]}";
    return d;
}

TEST(LargeFile, ReadOnThreadsAsInOrder) {
    const std::string document = large_document();
    struct Variant {
        const char* name;
        std::string bytes;
    } variants[] = {
        {"valid", document},
        {"a fault in the middle", document.substr(0, document.size() / 2) + "#" + document.substr(document.size() / 2)},
        {"a second document", document + " {}"},
        {"cut short", document.substr(0, document.size() - 3)},
    };
    // A name of its own, so that runs of the suite in other build trees at
    // the same time never share the file.
    std::string path = testing::TempDir() + "/jflat-large-file-XXXXXX";
    {
        int fd = mkstemp(&path[0]);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        {
            int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, v.bytes.data(), v.bytes.size()), static_cast<ssize_t>(v.bytes.size()));
            close(fd);
        }
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-n"}}) {
            Reading in_order = read_file(path, "1", args);
            Reading on_threads = read_file(path, "4", args);
            EXPECT_EQ(on_threads.result.status, in_order.result.status);
            EXPECT_EQ(on_threads.result.err, in_order.result.err);
            EXPECT_EQ(on_threads.offset, in_order.offset);
            EXPECT_TRUE(on_threads.result.out == in_order.result.out);
            EXPECT_GT(in_order.result.out.size(), document.size() / 2);
        }
    }
    unlink(path.c_str());
}

// The same for JSON Lines with -l: whole, with a bad line in the middle
// (its number in the message), and with the last line cut short.
TEST(LargeFile, LinesReadOnThreadsAsInOrder) {
    std::string lines;
    for (int i = 0; lines.size() < (40u << 20); ++i)
        lines += (i % 1000 == 999 ? "\r\n" : "") + std::string("{\"id\":") + std::to_string(i) +
                 ",\"tags\":[\"a\\\"b\",\"c\\\\\"],\"ok\":true}\n";
    std::size_t middle = lines.find('\n', lines.size() / 2) + 1;
    struct Variant {
        const char* name;
        std::string bytes;
        const char* err;
    } variants[] = {
        {"valid", lines, ""},
        {"a bad line in the middle", lines.substr(0, middle) + "{} {}\n" + lines.substr(middle), nullptr},
        {"cut short", lines.substr(0, lines.size() - 3), nullptr},
    };
    std::string path = testing::TempDir() + "/jflat-large-lines-XXXXXX";
    {
        int fd = mkstemp(&path[0]);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        {
            int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, v.bytes.data(), v.bytes.size()), static_cast<ssize_t>(v.bytes.size()));
            close(fd);
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-l"}, std::vector<std::string>{"-l", "-n"}}) {
            Reading in_order = read_file(path, "1", args);
            Reading on_threads = read_file(path, "4", args);
            if (v.err) EXPECT_EQ(in_order.result.err, v.err);
            else EXPECT_EQ(in_order.result.err.rfind("error: invalid JSON on line ", 0), 0u) << in_order.result.err;
            EXPECT_EQ(on_threads.result.status, in_order.result.status);
            EXPECT_EQ(on_threads.result.err, in_order.result.err);
            EXPECT_EQ(on_threads.offset, in_order.offset);
            EXPECT_TRUE(on_threads.result.out == in_order.result.out);
            EXPECT_GT(in_order.result.out.size(), lines.size() / 3);
        }
    }
    unlink(path.c_str());
}

// junflat -l on the records of JSON Lines in a large file, read on
// threads: the output, message and status of reading them in order, whole,
// with an index going back, and with a record outside every element, each
// in the middle, and without indices.
TEST(LargeFile, RecordsOfLinesBackOnThreadsAsInOrder) {
    std::string records, unnumbered;
    for (int i = 0; records.size() < (40u << 20); ++i) {
        const std::string step = "[" + std::to_string(i) + "]";
        for (const std::string* s : {&step, static_cast<const std::string*>(nullptr)}) {
            std::string& to = s ? records : unnumbered;
            const std::string& e = s ? *s : std::string("[]");
            to += e + "\to\t\n" + e + ".id\tn\t" + std::to_string(i) + "\n" + e + ".tags\ta\t\n" + e +
                  ".tags[]\ts\ta\\tb\n";
        }
    }
    std::size_t middle = records.find("\n[", records.size() / 2) + 1;
    struct Variant {
        const char* name;
        std::string bytes;
        const char* err;
    } variants[] = {
        {"valid", records, ""},
        {"without indices", unnumbered, ""},
        {"an index going back", records.substr(0, middle) + "[3]\tn\t1\n" + records.substr(middle), nullptr},
        {"outside every element", records.substr(0, middle) + ".x\tn\t1\n" + records.substr(middle), nullptr},
    };
    std::string path = testing::TempDir() + "/junflat-large-lines-XXXXXX";
    {
        int fd = mkstemp(&path[0]);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        {
            int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, v.bytes.data(), v.bytes.size()), static_cast<ssize_t>(v.bytes.size()));
            close(fd);
        }
        Reading in_order = read_file(path, "1", {"-l"}, true);
        Reading on_threads = read_file(path, "4", {"-l"}, true);
        if (v.err) {
            EXPECT_EQ(in_order.result.err, v.err);
            EXPECT_EQ(on_threads.offset, in_order.offset);
        } else {
            EXPECT_EQ(in_order.result.err.rfind("junflat: line ", 0), 0u) << in_order.result.err;
        }
        EXPECT_EQ(on_threads.result.status, in_order.result.status);
        EXPECT_EQ(on_threads.result.err, in_order.result.err);
        EXPECT_TRUE(on_threads.result.out == in_order.result.out);
        EXPECT_GT(in_order.result.out.size(), v.bytes.size() / 8);
    }
    unlink(path.c_str());
}

} // namespace
