// A file that cannot be read past a byte, as jflat itself meets it: every
// read of its standard input is made by this test instead (the system
// hands them over, seccomp's user notification), as a disk with an
// unreadable block answers them: a read that covers the block gives the
// bytes before it, one that starts in it fails with EIO. Read on four
// threads, the file gives the records, message, status and offset that
// reading it in order gives.
#include <gtest/gtest.h>

#if defined(__linux__) && __has_include(<linux/seccomp.h>) && (defined(__x86_64__) || defined(__aarch64__))
#define JFLAT_TEST_SECCOMP 1
#endif

#ifdef JFLAT_TEST_SECCOMP
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "same_bytes.h"

namespace {

#ifdef __x86_64__
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_X86_64;
#else
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_AARCH64;
#endif

// In the child: read(2) and pread(2) of descriptor 0 wait for the test's
// answer; everything else runs as it is. Returns the listener, or -1.
int hand_over_reads_of_stdin() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 0, 3),
        // The descriptor: an int, the low half of the argument.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof *filter), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

void send_descriptor(int socket, int fd) {
    char byte = 0;
    struct iovec data = {&byte, 1};
    alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    (void)sendmsg(socket, &message, 0);
}

int receive_descriptor(int socket) {
    char byte;
    struct iovec data = {&byte, 1};
    alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    if (recvmsg(socket, &message, 0) != 1) return -1;
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

std::string contents(int fd) {
    std::string all;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(all.size()))) > 0)
        all.append(buffer, static_cast<std::size_t>(got));
    return all;
}

// The answer to a read(2) or pread(2) of the child's standard input, as
// a disk answers it; a read(2) moves the offset the child shares.
struct seccomp_notif_resp answer(const struct seccomp_notif& request, int file, off_t size, std::uint64_t bad,
                                 std::uint64_t bad_length, std::vector<char>& bytes) {
    struct seccomp_notif_resp response;
    std::memset(&response, 0, sizeof response);
    response.id = request.id;
    const bool positioned = request.data.nr == __NR_pread64;
    const std::uint64_t from =
        positioned ? request.data.args[3] : static_cast<std::uint64_t>(lseek(file, 0, SEEK_CUR));
    if (from >= bad && from < bad + bad_length) {
        response.error = -EIO;
        return response;
    }
    std::uint64_t end = std::min<std::uint64_t>(from + request.data.args[2], static_cast<std::uint64_t>(size));
    if (from > end) end = from;
    if (from < bad && bad < end) end = bad;
    bytes.resize(static_cast<std::size_t>(end - from));
    ssize_t got = bytes.empty() ? 0 : pread(file, bytes.data(), bytes.size(), static_cast<off_t>(from));
    if (got < 0) {
        response.error = -EIO;
        return response;
    }
    struct iovec local = {bytes.data(), static_cast<std::size_t>(got)};
    struct iovec remote = {reinterpret_cast<void*>(request.data.args[1]), static_cast<std::size_t>(got)};
    if (got > 0 && process_vm_writev(static_cast<pid_t>(request.pid), &local, 1, &remote, 1, 0) != got) {
        response.error = -EFAULT;
        return response;
    }
    response.val = got;
    if (!positioned) lseek(file, static_cast<off_t>(from + static_cast<std::uint64_t>(got)), SEEK_SET);
    return response;
}

struct Outcome {
    bool ran = false; // false: the system has no such hand-over here
    std::string out, err;
    int status = -1;
    std::uint64_t offset = 0;
    std::size_t positioned_reads = 0;
};

// jflat with JFLAT_THREADS=threads on the file at path, unreadable from
// bad for bad_length bytes.
Outcome run_on_failing_file(const std::string& path, unsigned threads, std::uint64_t bad, std::uint64_t bad_length) {
    Outcome run;
    int file = open(path.c_str(), O_RDONLY);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int sockets[2];
    if (file < 0 || !out || !err || socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
        ADD_FAILURE() << "cannot set up: " << std::strerror(errno);
        return run;
    }
    const off_t size = lseek(file, 0, SEEK_END);
    lseek(file, 0, SEEK_SET);
    const std::string threads_setting = std::to_string(threads);
    jflat_test::JflatCommand command({});
    pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "cannot fork: " << std::strerror(errno);
        return run;
    }
    if (child == 0) {
        // The child's standard input shares this file's offset with the
        // test, which moves it for each read(2) it answers.
        dup2(file, 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        setenv("JFLAT_THREADS", threads_setting.c_str(), 1);
        int listener = hand_over_reads_of_stdin();
        send_descriptor(sockets[1], listener);
        if (listener < 0) _exit(126);
        close(listener);
        command.exec();
    }
    close(sockets[1]);
    int listener = receive_descriptor(sockets[0]);
    close(sockets[0]);
    if (listener >= 0) {
        std::vector<char> bytes;
        for (;;) {
            struct pollfd ready = {listener, POLLIN, 0};
            int polled = poll(&ready, 1, 100);
            if (polled > 0 && (ready.revents & POLLIN)) {
                struct seccomp_notif request;
                std::memset(&request, 0, sizeof request);
                if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
                struct seccomp_notif_resp response = answer(request, file, size, bad, bad_length, bytes);
                run.positioned_reads += request.data.nr == __NR_pread64;
                ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
                continue;
            }
            if (polled < 0 && errno != EINTR) break;
            if (ready.revents & (POLLHUP | POLLERR)) break;
            siginfo_t ended = {};
            if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                ended.si_pid == child)
                break;
        }
        close(listener);
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.ran = listener >= 0 && run.status != 126;
    run.offset = static_cast<std::uint64_t>(lseek(file, 0, SEEK_CUR));
    run.out = contents(fileno(out));
    run.err = contents(fileno(err));
    std::fclose(out);
    std::fclose(err);
    close(file);
    return run;
}

TEST(ReadFailure, JflatOnFourThreadsMeetsAnUnreadableBlockWhereReadingInOrderDoes) {
    if (jflat_test::jflat_emulated()) GTEST_SKIP() << "an emulator's reads are its own";
    // Large enough for four threads: a list of 20,000,000 ones.
    std::string ones(40000001, ',');
    for (std::size_t i = 1; i < ones.size(); i += 2) ones[i] = '1';
    ones[0] = '[';
    ones.back() = ']';
    ones += "\n  \n";
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/jflat-read-failure-XXXXXX";
    int fd = mkstemp(&path[0]);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, ones.data(), ones.size()), static_cast<ssize_t>(ones.size()));
    close(fd);
    const std::uint64_t cases[][2] = {
        {4096, 4096},                   // in the first chunk
        {5255168, 4096},                // inside a later chunk
        {50 * 65536, 4096},             // where a request of reading in order starts
        {100 * 131072, 1},              // a chunk's first byte
        {100 * 131072 - 1, 1},          // the byte read with the chunk after it
        {ones.size() - 2, 1},           // in the blanks after the document
        {UINT64_MAX / 2, 1},            // none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("unreadable from " + std::to_string(c[0]));
        Outcome in_order = run_on_failing_file(path, 1, c[0], c[1]);
        if (!in_order.ran) {
            unlink(path.c_str());
            GTEST_SKIP() << "no seccomp user notification here";
        }
        Outcome on_threads = run_on_failing_file(path, 4, c[0], c[1]);
        EXPECT_EQ(in_order.positioned_reads, 0u);
        EXPECT_GT(on_threads.positioned_reads, 0u) << "not read on threads";
        EXPECT_EQ(on_threads.status, in_order.status);
        EXPECT_EQ(on_threads.err, in_order.err);
        EXPECT_EQ(on_threads.offset, in_order.offset);
        EXPECT_TRUE(jflat_test::same_bytes(on_threads.out, in_order.out));
        if (c[0] < ones.size() - 4) {
            // The document cut short where the block starts.
            EXPECT_EQ(in_order.status, 1);
            EXPECT_EQ(in_order.err, "error: invalid JSON\n");
            EXPECT_EQ(in_order.offset, c[0]);
        }
    }
    unlink(path.c_str());
}

} // namespace

#endif
