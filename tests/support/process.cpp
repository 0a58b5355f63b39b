/*
 * Starts a program in a forked child, feeds its standard input and drains its output from one poll
 * loop, then turns the wait status into a single number. The command line is built before the
 * fork, with the emulator's words in front in a cross build, and the child only rearranges
 * descriptors, sets its limit and execs. The parent keeps one end of each pipe and marks an end as
 * finished by setting its descriptor to -1; the loop runs until all are. Failures in the parent
 * throw, while failures the child checks for end it with 126 or 127.
 */
#include "process.h"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jflat_test {

void ignore_sigpipe() {
    // The initialiser of a local static runs on the first call only, even when threads race to it.
    static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignored;
}

std::string jflat_path() {
    // Looked up on each call, so a change to the environment takes effect at the next run. A
    // variable set to nothing still counts as set.
    const char* from_env = std::getenv("JFLAT_BINARY");
    return from_env ? from_env : JFLAT_BINARY;
}

std::string junflat_path() {
    const char* from_env = std::getenv("JUNFLAT_BINARY");
    return from_env ? from_env : JUNFLAT_BINARY;
}

namespace {

// The emulator's program and arguments, set by a cross build; none in a
// native one.
const char* const EMULATOR_WORDS[] = {JFLAT_EMULATOR_WORDS nullptr};
const std::string EMULATOR_ARGV0_OPTION = JFLAT_EMULATOR_ARGV0_OPTION;

} // namespace

bool jflat_emulated() { return EMULATOR_WORDS[0] != nullptr; }

ProgramCommand::ProgramCommand(const std::string& program, const std::vector<std::string>& args,
                               const char* argv0) {
    if (jflat_emulated()) {
        for (const char* const* word = EMULATOR_WORDS; *word; ++word) words_.push_back(*word);
        // Under an emulator argv[0] belongs to the emulator, so the program's own has to travel as
        // an option, placed before the program's path.
        if (argv0 && !EMULATOR_ARGV0_OPTION.empty()) {
            words_.push_back(EMULATOR_ARGV0_OPTION);
            words_.push_back(argv0);
        }
        words_.push_back(program);
        program_ = words_[0];
    } else {
        words_.push_back(argv0 ? argv0 : program);
        program_ = program;
    }
    words_.insert(words_.end(), args.begin(), args.end());
    // These pointers lead into the strings of words_, so they are taken only after the last
    // insertion: a later one could move the strings and leave them dangling. Copying the object
    // would do the same, hence the deleted copy operations.
    for (auto& word : words_) argv_.push_back(&word[0]);
    argv_.push_back(nullptr);
}

void ProgramCommand::exec() const {
    // The emulator may be named without its directory.
    if (jflat_emulated()) execvp(program_.c_str(), argv_.data());
    else execv(program_.c_str(), argv_.data());
    // Reached only if exec failed. _exit skips the exit handlers and the stdio buffers inherited
    // from the parent, which would otherwise run or be flushed twice.
    _exit(127);
}

namespace {

// Reads errno, so it must directly follow the call it judges.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// In the child: makes fd target refer to path opened with flags, or closes it.
void redirect(int target, const std::string& path, int flags, bool closed) {
    if (closed) {
        close(target);
        return;
    }
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) _exit(126);
    // open returns the lowest free number, which is target itself if that was closed before;
    // closing it then would undo the redirection.
    if (fd != target) {
        dup2(fd, target);
        close(fd);
    }
}

} // namespace

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const ProcessSetup& setup, const char* argv0) {
    ignore_sigpipe();
    bool feed_stdin = !setup.stdin_closed && setup.stdin_path.empty() && setup.stdin_fd < 0;
    bool capture_stdout = !setup.stdout_closed && setup.stdout_path.empty();
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2];
    // Close-on-exec keeps the pipe's original descriptors out of the new program. If the child
    // kept the write end of its own input, it would never see end of file. The copies dup2 makes
    // don't inherit the flag.
    if (feed_stdin) check(pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");
    if (capture_stdout) check(pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
    check(pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");

    const ProgramCommand command(program, args, argv0);

    pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so the default has to be restored here.
        signal(SIGPIPE, SIG_DFL);
        if (feed_stdin) dup2(in_pipe[0], 0);
        else if (setup.stdin_fd >= 0) dup2(setup.stdin_fd, 0);
        else redirect(0, setup.stdin_path, O_RDONLY, setup.stdin_closed);
        if (capture_stdout) dup2(out_pipe[1], 1);
        else redirect(1, setup.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, setup.stdout_closed);
        dup2(err_pipe[1], 2);
        if (setup.address_space_limit) {
            struct rlimit limit = {setup.address_space_limit, setup.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        command.exec();
    }

    // The parent drops the child's ends. While it held a write end of an output pipe, read would
    // never report the end and the loop below would not finish.
    if (feed_stdin) close(in_pipe[0]);
    if (capture_stdout) close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    std::size_t written = 0;
    int in_fd = feed_stdin ? in_pipe[1] : -1;
    // Written without blocking, so that a child whose output fills its pipe
    // while its input is still being fed is drained in the meantime.
    if (in_fd >= 0) fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    // With nothing to write, closing at once gives the child its end of file.
    if (in_fd >= 0 && setup.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = capture_stdout ? out_pipe[0] : -1;
    int err_fd = err_pipe[0];
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        struct pollfd fds[3];
        int count = 0;
        if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
        if (poll(fds, count, -1) < 0) {
            check(errno == EINTR, "poll");
            continue;
        }
        for (int i = 0; i < count; ++i) {
            // Hang-ups and errors count too: the read or write that follows reports them and
            // closes the descriptor.
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                ssize_t n = write(fd, setup.input.data() + written, setup.input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (n < 0 || written == setup.input.size()) {
                    close(in_fd);  // the child may have stopped reading (EPIPE)
                    in_fd = -1;
                }
            } else {
                char buffer[65536];
                ssize_t n = read(fd, buffer, sizeof buffer);
                std::string& sink = fd == out_fd ? result.out : result.err;
                if (n > 0) {
                    sink.append(buffer, static_cast<std::size_t>(n));
                } else {
                    // End of file and a read error both finish this stream; what was collected so
                    // far is kept.
                    close(fd);
                    (fd == out_fd ? out_fd : err_fd) = -1;
                }
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) check(errno == EINTR, "waitpid");
    // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProcessResult run_jflat(const std::vector<std::string>& args, const ProcessSetup& setup, const char* argv0) {
    return run_program(jflat_path(), args, setup, argv0);
}

ProcessResult run_junflat(const std::vector<std::string>& args, const ProcessSetup& setup, const char* argv0) {
    return run_program(junflat_path(), args, setup, argv0);
}

ProcessResult run_jflat(const std::vector<std::string>& args, const std::string& input) {
    ProcessSetup setup;
    setup.input = input;
    return run_jflat(args, setup);
}

ProcessResult run_junflat(const std::vector<std::string>& args, const std::string& input) {
    ProcessSetup setup;
    setup.input = input;
    return run_junflat(args, setup);
}

} // namespace jflat_test
