// Failing streams: standard output that cannot be written, standard input
// that cannot be read, and a reader that goes away early; for jflat, then
// for junflat.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "same_bytes.h"

using jflat_test::ProcessResult;
using jflat_test::ProcessSetup;
using jflat_test::JflatCommand;
using jflat_test::run_jflat;
using jflat_test::run_junflat;
using jflat_test::run_program;

namespace {

const char WRITE_ERROR[] = "write error: <stdout>\n";
const char READ_ERROR[] = "read error: <stdin>\n";
const char INVALID[] = "error: invalid JSON\n";

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// A long array whose output is far larger than any output block, closed by
// a byte that makes the document invalid. If a write failure is only found
// at the end, the outcome is the invalid document; found after a record, it
// is the write error.
std::string long_array_then_garbage() {
    std::string doc = "[";
    for (int i = 0; i < 1000000; ++i) doc += "1,";
    doc += "x";
    return doc;
}

using jflat_test::same_bytes;

// ---------------------------------------------------------------- write errors

struct WriteCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* err;
    int status;
};

void check_write_cases(const ProcessSetup& base, const std::vector<WriteCase>& cases,
                       const std::string& program = jflat_test::jflat_path()) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessSetup setup = base;
        setup.input = c.input;
        ProcessResult r = run_program(program, c.args, setup);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

std::vector<WriteCase> write_cases() {
    return {
        // Small output sits in the block until the final flush, which fails.
        {"final flush", {}, "[1,2]", WRITE_ERROR, 2},
        {"final flush, -u", {"-u"}, "[1,2]", WRITE_ERROR, 2},
        // -u flushes the first record at once; the failure ends the run
        // before the bad byte is read.
        {"first record flushed, -u", {"-u"}, "[1,x", WRITE_ERROR, 2},
        // Without -u nothing has reached the descriptor when the document
        // turns out invalid, and after an invalid document standard output
        // is not tested.
        {"invalid before any write", {}, "[1,x", INVALID, 1},
        {"caught after a record", {}, long_array_then_garbage(), WRITE_ERROR, 2},
        {"caught after a record, -n -F ,", {"-n", "-F", ","}, long_array_then_garbage(),
         WRITE_ERROR, 2},
        // No record, nothing to write: the empty document succeeds.
        {"empty input", {}, "", "", 0},
    };
}

TEST(WriteErrors, StandardOutputIsDevFull) {
    ProcessSetup setup;
    setup.stdout_path = "/dev/full";
    check_write_cases(setup, write_cases());
}

TEST(WriteErrors, StandardOutputClosed) {
    ProcessSetup setup;
    setup.stdout_closed = true;
    std::vector<WriteCase> cases = write_cases();
    cases.pop_back(); // whether a flush of nothing to a closed descriptor fails is not ours to say
    check_write_cases(setup, cases);
}

// ---------------------------------------------------------------- read errors

TEST(ReadErrors, StandardInputIsADirectory) {
    ProcessSetup setup;
    setup.stdin_path = "/";
    ProcessResult r = run_jflat({}, setup);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, READ_ERROR);
    EXPECT_EQ(r.status, 2);
}

TEST(ReadErrors, StandardInputClosed) {
    for (const char* option : {"-n", "-u"}) {
        SCOPED_TRACE(option);
        ProcessSetup setup;
        setup.stdin_closed = true;
        ProcessResult r = run_jflat({option}, setup);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, READ_ERROR);
        EXPECT_EQ(r.status, 2);
    }
}

// A loopback TCP connection whose peer sends bytes and then resets it: the
// receiving end reads the bytes, then one read fails with ECONNRESET. The
// peer works on its own thread, since the bytes may not all fit in the
// socket buffers before the child reads them.
class ResetConnection {
public:
    explicit ResetConnection(std::string bytes) {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        require(listener >= 0, "socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        require(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
        require(listen(listener, 1) == 0, "listen");
        require(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "getsockname");
        receiver_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        require(receiver_ >= 0, "socket");
        require(connect(receiver_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                "connect");
        int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        require(peer >= 0, "accept");
        close(listener);
        peer_ = std::thread([peer, bytes = std::move(bytes)] { send_then_reset(peer, bytes); });
    }
    ~ResetConnection() {
        peer_.join();
        close(receiver_);
    }
    int fd() const { return receiver_; }

private:
    static void send_then_reset(int peer, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break; // the test then fails on what the child printed
            sent += static_cast<std::size_t>(n);
        }
        // A reset discards what the receiver has not acknowledged, so wait
        // until every byte sits in its queue.
        for (int unacknowledged = 1; unacknowledged > 0;) {
            if (ioctl(peer, SIOCOUTQ, &unacknowledged) != 0) break;
            if (unacknowledged > 0) usleep(1000);
        }
        linger abort_on_close = {1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        close(peer); // sends RST
    }

    int receiver_ = -1;
    std::thread peer_;
};

TEST(ReadErrors, ConnectionResetByPeer) {
    struct Case {
        const char* input;
        const char* out;
        const char* err;
        int status;
    } cases[] = {
        // Before any value and after a complete top-level value the reader
        // sees a clean end, and the read error is reported as such.
        {"", "", READ_ERROR, 2},
        {"  ", "", READ_ERROR, 2},
        {"[1]", "\ta\t\n[]\tn\t1\n", READ_ERROR, 2},
        {"{\"a\":\"b\"} ", "\to\t\n.a\ts\tb\n", READ_ERROR, 2},
        {"\"x\"", "\ts\tx\n", READ_ERROR, 2},
        // A top-level number is reported as far as it was read.
        {"12", "\tn\t12\n", READ_ERROR, 2},
        {"-0.5e", "\tn\t-0.5e\n", READ_ERROR, 2},
        // Inside a string, a literal or an open container the document is
        // unfinished: invalid, and the records before stay.
        {"[\"ab", "\ta\t\n", INVALID, 1},
        {"\"ab\\u00", "", INVALID, 1},
        {"[1,2", "\ta\t\n[]\tn\t1\n[]\tn\t2\n", INVALID, 1},
        {"tr", "", INVALID, 1},
        {"{\"a\":", "\to\t\n", INVALID, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ResetConnection connection(c.input);
        ProcessSetup setup;
        setup.stdin_fd = connection.fd();
        ProcessResult r = run_jflat({}, setup);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(ReadErrors, ConnectionResetAfterLongInput) {
    // The reset comes after many reads and many flushed blocks; -u makes
    // every record its own write.
    std::string doc = "[";
    std::string expected = "\ta\t\n";
    for (int i = 0; i < 50000; ++i) {
        doc += "\"v\",";
        expected += "[]\ts\tv\n";
    }
    doc += "7";
    expected += "[]\tn\t7\n";
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"-u"}}) {
        SCOPED_TRACE(args.empty() ? "buffered" : "-u");
        ResetConnection connection(doc);
        ProcessSetup setup;
        setup.stdin_fd = connection.fd();
        ProcessResult r = run_jflat(args, setup);
        EXPECT_TRUE(same_bytes(r.out, expected));
        EXPECT_EQ(r.err, INVALID);
        EXPECT_EQ(r.status, 1);
    }
}

TEST(ReadErrors, OutputIsNotTestedAfterAReadError) {
    // The read error is the outcome; the failing flush of the buffered
    // records at exit adds no second message.
    {
        ProcessSetup setup;
        setup.stdin_closed = true;
        setup.stdout_path = "/dev/full";
        ProcessResult r = run_jflat({}, setup);
        EXPECT_EQ(r.err, READ_ERROR);
        EXPECT_EQ(r.status, 2);
    }
    {
        ResetConnection connection("[1,\"a\"]");
        ProcessSetup setup;
        setup.stdin_fd = connection.fd();
        setup.stdout_path = "/dev/full";
        ProcessResult r = run_jflat({}, setup);
        EXPECT_EQ(r.err, READ_ERROR);
        EXPECT_EQ(r.status, 2);
    }
}

// ---------------------------------------------------------------- early reader

struct EarlyEnd {
    std::string head;      // what the reader got before going away
    std::string err;
    int status = -1;       // 128 + signal when killed
    off_t consumed = 0;    // how far jflat read its input
    bool ended = false;    // ended within the watchdog
};

// jflat < file | head -c 10, where head is this process: read ten bytes,
// close the pipe, wait for jflat with a watchdog.
EarlyEnd run_into_early_reader(const std::string& path, bool ignore_sigpipe) {
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    require(in >= 0, "open");
    int out[2], err[2];
    require(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
    const JflatCommand command({});
    pid_t pid = fork();
    require(pid >= 0, "fork");
    if (pid == 0) {
        std::signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        command.exec();
    }
    close(out[1]);
    close(err[1]);

    EarlyEnd result;
    char buffer[10];
    while (result.head.size() < sizeof buffer) {
        ssize_t n = read(out[0], buffer, sizeof buffer - result.head.size());
        if (n <= 0) break;
        result.head.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);

    int status = 0;
    for (int waited_ms = 0; waited_ms < 20000; waited_ms += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            result.ended = true;
            break;
        }
        usleep(10000);
    }
    if (!result.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        result.err.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    result.consumed = lseek(in, 0, SEEK_CUR); // the child shared this offset
    close(in);
    return result;
}

class EarlyReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char name[] = "/tmp/jflat-big-XXXXXX";
        int fd = mkstemp(name);
        require(fd >= 0, "mkstemp");
        path_ = name;
        // About 16 MB of input, some 45 MB of records.
        std::string doc = "[";
        std::string chunk;
        for (int i = 0; i < 1000; ++i) chunk += "1,\"ab\",";
        for (int i = 0; i < 2400; ++i) doc += chunk;
        doc += "0]";
        size_ = static_cast<off_t>(doc.size());
        require(write(fd, doc.data(), doc.size()) == static_cast<ssize_t>(doc.size()), "write");
        close(fd);
    }
    static void TearDownTestSuite() { unlink(path_.c_str()); }
    static std::string path_;
    static off_t size_;
};
std::string EarlyReader::path_;
off_t EarlyReader::size_ = 0;

TEST_F(EarlyReader, SigpipeEndsTheProgram) {
    EarlyEnd r = run_into_early_reader(path_, false);
    ASSERT_TRUE(r.ended) << "jflat still running 20 s after its reader went away";
    EXPECT_EQ(r.head, std::string("\ta\t\n[]\tn\t1", 10));
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
    // It stopped near where the reader left, not at the end of the input.
    EXPECT_LT(r.consumed, size_ / 2);
}

TEST_F(EarlyReader, IgnoredSigpipeIsAWriteError) {
    EarlyEnd r = run_into_early_reader(path_, true);
    ASSERT_TRUE(r.ended) << "jflat still running 20 s after its reader went away";
    EXPECT_EQ(r.head, std::string("\ta\t\n[]\tn\t1", 10));
    EXPECT_EQ(r.err, WRITE_ERROR);
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(r.consumed, size_ / 2);
}

// ---------------------------------------------------------------- junflat

const char JUNFLAT_WRITE_ERROR[] = "junflat: write error: <stdout>\n";
const char JUNFLAT_READ_ERROR[] = "junflat: read error: <stdin>\n";

// Records whose JSON is far larger than any output block, then a malformed
// one: a write failure found only at the end would give the malformed
// record's message; found after a record, it is the write error.
std::string long_array_then_malformed() {
    std::string r = "\ta\t\n";
    for (int i = 0; i < 200000; ++i) r += "[]\tn\t1\n";
    return r + "[]\tq\t\n";
}

std::vector<WriteCase> junflat_write_cases() {
    return {
        {"final flush", {}, "\ta\t\n[]\tn\t1\n", JUNFLAT_WRITE_ERROR, 2},
        {"final flush, -c -u", {"-c", "-u"}, "\ta\t\n[]\tn\t1\n", JUNFLAT_WRITE_ERROR, 2},
        // -u flushes the first record at once: the failure ends the run
        // before the malformed record is read.
        {"first record, -u", {"-u"}, "\ta\t\n[]\tq\t1\n", JUNFLAT_WRITE_ERROR, 2},
        {"nothing written before a malformed record", {}, "\ta\t\n[]\tq\t1\n",
         "junflat: line 2: unknown type\n", 1},
        {"caught after a record", {}, long_array_then_malformed(), JUNFLAT_WRITE_ERROR, 2},
    };
}

TEST(JunflatWriteErrors, StandardOutputIsDevFull) {
    ProcessSetup setup;
    setup.stdout_path = "/dev/full";
    std::vector<WriteCase> cases = junflat_write_cases();
    // No JSON, nothing to write: empty input succeeds.
    cases.push_back({"empty input", {}, "", "", 0});
    check_write_cases(setup, cases, jflat_test::junflat_path());
}

TEST(JunflatWriteErrors, StandardOutputClosed) {
    ProcessSetup setup;
    setup.stdout_closed = true;
    check_write_cases(setup, junflat_write_cases(), jflat_test::junflat_path());
}

TEST(JunflatReadErrors, StandardInputIsADirectoryOrClosed) {
    for (bool closed : {false, true}) {
        ProcessSetup setup;
        if (closed) setup.stdin_closed = true;
        else setup.stdin_path = "/";
        ProcessResult r = run_junflat({"-c"}, setup);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, JUNFLAT_READ_ERROR);
        EXPECT_EQ(r.status, 2);
    }
}

// A read error part way: the records read so far are written, the open
// containers stay open, and a record the error cut short is not taken for
// a whole one.
TEST(JunflatReadErrors, ConnectionResetByPeer) {
    struct Case {
        std::string input;
        std::string out;
    } cases[] = {
        {"", ""},
        {"\tn\t1\n", "1\n"},
        {"\ta\t\n[]\tn\t1\n[]\tn\t2", "[1"},
        {"\to\t\n.a\ts\tb\n.c\ts\tcut sh", "{\"a\":\"b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ResetConnection connection(c.input);
        ProcessSetup setup;
        setup.stdin_fd = connection.fd();
        ProcessResult r = run_junflat({"-c"}, setup);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, JUNFLAT_READ_ERROR);
        EXPECT_EQ(r.status, 2);
    }
}

} // namespace
