// Standard streams that the caller left non-blocking: jflat waits for them
// instead of taking an empty pipe or a full one for an error.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "process.h"

namespace {

void set_nonblocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

TEST(NonBlocking, InputThatArrivesLate) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0); // jflat must not hold the writing end
    set_nonblocking(pipe_fds[0]);
    jflat_test::ignore_sigpipe();
    std::thread writer([fd = pipe_fds[1]] {
        // Each part arrives after jflat has found the pipe empty.
        for (const char* part : {"[1,", "\"two\"", "]"}) {
            usleep(100 * 1000);
            ASSERT_GT(write(fd, part, std::string(part).size()), 0);
        }
        close(fd);
    });
    jflat_test::ProcessSetup setup;
    setup.stdin_fd = pipe_fds[0];
    jflat_test::ProcessResult got = jflat_test::run_jflat({}, setup);
    writer.join();
    close(pipe_fds[0]);
    EXPECT_EQ(got.out, "\ta\t\n[]\tn\t1\n[]\ts\ttwo\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

TEST(NonBlocking, OutputThatIsReadSlowly) {
    // Far more output than a pipe holds, so that writes find it full.
    std::string input = "[";
    std::string expected = "\ta\t\n";
    for (int i = 0; i < 100000; ++i) {
        input += i ? ",\"value\"" : "\"value\"";
        expected += "[]\ts\tvalue\n";
    }
    input += "]";
    char path[] = "/tmp/jflat-nonblocking-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    unlink(path);

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const jflat_test::JflatCommand command({});
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(file, 0);
        dup2(out[1], 1);
        int flags = fcntl(1, F_GETFL);
        if (flags < 0 || fcntl(1, F_SETFL, flags | O_NONBLOCK) != 0) _exit(126);
        close(out[0]);
        command.exec();
    }
    close(out[1]);
    close(file);
    usleep(200 * 1000); // let the pipe fill up
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(got == expected) << got.size() << " bytes instead of " << expected.size();
}

} // namespace
