// The standard streams end to end: write errors, read errors, and records
// arriving while the input is still open.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace {

const std::string WRITE_ERROR = "write error: <stdout>\n";
const std::string READ_ERROR = "read error: <stdin>\n";
const std::string INVALID_JSON = "error: invalid JSON\n";

jflat_test::ProcessResult run_with(const jflat_test::ProcessSetup& setup,
                                   const std::vector<std::string>& args = {}) {
    return jflat_test::run_jflat(args, setup);
}

std::string long_array(int count) {
    std::string input = "[";
    for (int i = 0; i < count; ++i) input += i ? ",\"element\"" : "\"element\"";
    return input + "]";
}

TEST(WriteError, AtTheFinalFlush) {
    jflat_test::ProcessSetup setup;
    setup.input = "[1]";
    setup.stdout_path = "/dev/full";
    jflat_test::ProcessResult got = run_with(setup);
    EXPECT_EQ(got.err, WRITE_ERROR);
    EXPECT_EQ(got.status, 2);
}

TEST(WriteError, AfterTheFirstRecordWithFlushEachRecord) {
    jflat_test::ProcessSetup setup;
    setup.input = "[1,2,3]";
    setup.stdout_path = "/dev/full";
    jflat_test::ProcessResult got = run_with(setup, {"-u"});
    EXPECT_EQ(got.err, WRITE_ERROR);
    EXPECT_EQ(got.status, 2);
}

TEST(WriteError, WhileRecordsAreWritten) {
    // More output than a buffer holds, so the failure shows up before the
    // end of the input; the message still comes once.
    jflat_test::ProcessSetup setup;
    setup.input = long_array(200000);
    setup.stdout_path = "/dev/full";
    jflat_test::ProcessResult got = run_with(setup);
    EXPECT_EQ(got.err, WRITE_ERROR);
    EXPECT_EQ(got.status, 2);
}

TEST(WriteError, ClosedStandardOutput) {
    jflat_test::ProcessSetup setup;
    setup.input = "{\"a\":true}";
    setup.stdout_closed = true;
    jflat_test::ProcessResult got = run_with(setup);
    EXPECT_EQ(got.err, WRITE_ERROR);
    EXPECT_EQ(got.status, 2);
}

TEST(WriteError, InvalidInputIsReportedInstead) {
    // After invalid input standard output is not tested.
    jflat_test::ProcessSetup setup;
    setup.input = "[1,]";
    setup.stdout_path = "/dev/full";
    jflat_test::ProcessResult got = run_with(setup);
    EXPECT_EQ(got.err, INVALID_JSON);
    EXPECT_EQ(got.status, 1);
}

TEST(ReadError, StandardInputIsADirectory) {
    jflat_test::ProcessSetup setup;
    setup.stdin_path = "/";
    jflat_test::ProcessResult got = run_with(setup);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, READ_ERROR);
    EXPECT_EQ(got.status, 2);
}

TEST(ReadError, StandardInputClosed) {
    jflat_test::ProcessSetup setup;
    setup.stdin_closed = true;
    jflat_test::ProcessResult got = run_with(setup, {"-n"});
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, READ_ERROR);
    EXPECT_EQ(got.status, 2);
}

// A child of jflat whose standard input and output are ours to drive.
class Child {
public:
    // stdin_fd: the descriptor to give the child as standard input, or -1
    // for a pipe that input() writes to.
    Child(const std::vector<std::string>& args, int stdin_fd) {
        int in[2] = {-1, -1}, out[2], err[2];
        jflat_test::ignore_sigpipe();
        if (stdin_fd < 0) check(pipe2(in, O_CLOEXEC) == 0);
        check(pipe2(out, O_CLOEXEC) == 0);
        check(pipe2(err, O_CLOEXEC) == 0);
        const jflat_test::JflatCommand command(args);
        pid_ = fork();
        check(pid_ >= 0);
        if (pid_ == 0) {
            signal(SIGPIPE, SIG_DFL);
            dup2(stdin_fd < 0 ? in[0] : stdin_fd, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            command.exec();
        }
        if (stdin_fd < 0) {
            close(in[0]);
            in_ = in[1];
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~Child() {
        close_input();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            finish();
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    void input(const std::string& bytes) {
        ASSERT_EQ(write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // Reads standard output until it holds at least `size` more bytes, it
    // ends, or a generous deadline passes (so a reader that waits for more
    // input than has arrived fails the test instead of hanging it).
    std::string read_output(std::size_t size) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.size() < size) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            struct pollfd fd = {out_, POLLIN, 0};
            int ready = poll(&fd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            char buffer[4096];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Closes the input, collects the rest of both outputs and the status.
    jflat_test::ProcessResult finish() {
        close_input();
        jflat_test::ProcessResult result;
        while (out_ >= 0 || err_ >= 0) {
            struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (struct pollfd& ready : fds) {
                if (ready.fd < 0 || !ready.revents) continue;
                int& fd = ready.fd == out_ ? out_ : err_;
                char buffer[4096];
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    close(fd);
                    fd = -1;
                } else {
                    (&fd == &out_ ? result.out : result.err)
                        .append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

private:
    static void check(bool ok) {
        if (!ok) throw std::runtime_error(std::string("cannot start jflat: ") + strerror(errno));
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

TEST(LiveInput, RecordsArriveBeforeTheInputEnds) {
    Child child({"-u"}, -1);
    child.input("[1,");
    const std::string first = "\ta\t\n[]\tn\t1\n";
    EXPECT_EQ(child.read_output(first.size()), first);
    child.input("2]");
    const std::string second = "[]\tn\t2\n";
    EXPECT_EQ(child.read_output(second.size()), second);
    jflat_test::ProcessResult rest = child.finish();
    EXPECT_EQ(rest.out, "");
    EXPECT_EQ(rest.err, "");
    EXPECT_EQ(rest.status, 0);
}

TEST(LiveInput, FullBlocksLeaveWhileTheInputWaits) {
    // Into a pipe, without -u: records go out in blocks, and a block that
    // is full leaves before jflat waits for more input, however the writes
    // are gathered while input keeps coming.
    const std::size_t block = 64 * 1024;
    Child child({}, -1);
    std::string document = long_array(18000);
    document.pop_back(); // the array stays open
    child.input(document);
    std::string expected = "\ta\t\n";
    for (int i = 0; i < 18000; ++i) expected += "[]\ts\telement\n";
    ASSERT_GT(expected.size(), 3 * block);
    std::string early = child.read_output(3 * block);
    EXPECT_GE(early.size(), 3 * block);
    child.input("]");
    jflat_test::ProcessResult rest = child.finish();
    EXPECT_TRUE(early + rest.out == expected);
    EXPECT_EQ(rest.err, "");
    EXPECT_EQ(rest.status, 0);
}

// JSON Lines into a pipe, without -u: each line's records leave once the
// line is in, before the next arrives.
TEST(LiveInput, EachLineLeavesAsItArrives) {
    Child child({"-l", "-n"}, -1);
    child.input("{\"level\":\"error\"}\n");
    const std::string first = "[0]\to\t\n[0].level\ts\terror\n";
    EXPECT_EQ(child.read_output(first.size()), first);
    child.input("\n[7]\n");
    const std::string second = "[1]\ta\t\n[1][0]\tn\t7\n";
    EXPECT_EQ(child.read_output(second.size()), second);
    child.input("{\"a\"");
    jflat_test::ProcessResult rest = child.finish();
    EXPECT_EQ(rest.out, "[2]\to\t\n");
    EXPECT_EQ(rest.err, "error: invalid JSON on line 4\n");
    EXPECT_EQ(rest.status, 1);
}

TEST(LiveInput, EndOfInputInsideTheArray) {
    Child child({"-u", "-n"}, -1);
    child.input("[\"a\",");
    const std::string first = "\ta\t\n[0]\ts\ta\n";
    EXPECT_EQ(child.read_output(first.size()), first);
    jflat_test::ProcessResult rest = child.finish();
    EXPECT_EQ(rest.out, "");
    EXPECT_EQ(rest.err, INVALID_JSON);
    EXPECT_EQ(rest.status, 1);
}

// A terminal whose other side has closed gives a read error (not an end of
// input) once the bytes written to it are read: a read error at any point of
// a document.
class BrokenTerminal : public testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0) GTEST_SKIP() << "no pseudo-terminal: " << strerror(errno);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        struct termios raw;
        ASSERT_EQ(tcgetattr(slave_, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    }
    void TearDown() override {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    // Runs jflat reading `bytes` and then a read error.
    jflat_test::ProcessResult run(const std::vector<std::string>& args, const std::string& bytes) {
        Child child(args, master_);
        close(master_);
        master_ = -1;
        EXPECT_EQ(write(slave_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(slave_);
        slave_ = -1;
        return child.finish();
    }

    int master_ = -1, slave_ = -1;
};

TEST_F(BrokenTerminal, AfterCompleteTopLevelValue) {
    jflat_test::ProcessResult got = run({}, "[1]");
    EXPECT_EQ(got.out, "\ta\t\n[]\tn\t1\n");
    EXPECT_EQ(got.err, READ_ERROR);
    EXPECT_EQ(got.status, 2);
}

TEST_F(BrokenTerminal, InsideTopLevelNumber) {
    jflat_test::ProcessResult got = run({}, "12");
    EXPECT_EQ(got.out, "\tn\t12\n");
    EXPECT_EQ(got.err, READ_ERROR);
    EXPECT_EQ(got.status, 2);
}

TEST_F(BrokenTerminal, InsideString) {
    jflat_test::ProcessResult got = run({}, "[\"ab");
    EXPECT_EQ(got.out, "\ta\t\n");
    EXPECT_EQ(got.err, INVALID_JSON);
    EXPECT_EQ(got.status, 1);
}

TEST_F(BrokenTerminal, InsideTopLevelLiteral) {
    jflat_test::ProcessResult got = run({}, "tr");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, INVALID_JSON);
    EXPECT_EQ(got.status, 1);
}

} // namespace
