// Runs one command and reports its wall time and peak resident memory.
//
//   measure [-i INPUT] [-o OUTPUT] -- COMMAND [ARG...]
//
// The command's standard input is INPUT (default: inherited, so that a
// generator can be piped in), its standard output is OUTPUT (default
// /dev/null), and its standard error is inherited. One line goes to
// standard output: seconds (monotonic clock, from just before the fork to
// the reaping of the child), the child's peak resident set in KiB (as the
// kernel reports it through wait4), and the child's exit status (128+N for
// a signal N). The exit status of measure is the child's, or 125 when the
// command could not be started.
//
// This is POSIX, not standard C++: it is a tool of the benchmark, not part
// of the program.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int usage() {
    std::fprintf(stderr, "usage: measure [-i INPUT] [-o OUTPUT] -- COMMAND [ARG...]\n");
    return 125;
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    const char* input = nullptr;
    const char* output = "/dev/null";
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (i + 1 >= argc) return usage();
        if (std::strcmp(argv[i], "-i") == 0)
            input = argv[++i];
        else if (std::strcmp(argv[i], "-o") == 0)
            output = argv[++i];
        else
            return usage();
    }
    if (i >= argc) return usage();
    char** command = argv + i;

    // Open both files before the clock starts, so that only the command is
    // timed; and fail here, where the message is clear.
    int in_fd = -1;
    if (input && (in_fd = open(input, O_RDONLY)) < 0) {
        std::fprintf(stderr, "measure: %s: %s\n", input, std::strerror(errno));
        return 125;
    }
    int out_fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0) {
        std::fprintf(stderr, "measure: %s: %s\n", output, std::strerror(errno));
        return 125;
    }
    std::fflush(stdout);

    double start = now();
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "measure: fork: %s\n", std::strerror(errno));
        return 125;
    }
    if (pid == 0) {
        if ((in_fd >= 0 && dup2(in_fd, 0) < 0) || dup2(out_fd, 1) < 0) _exit(125);
        execvp(command[0], command);
        std::fprintf(stderr, "measure: %s: %s\n", command[0], std::strerror(errno));
        _exit(125);
    }
    int status = 0;
    rusage usage_of_child;
    while (wait4(pid, &status, 0, &usage_of_child) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "measure: wait4: %s\n", std::strerror(errno));
            return 125;
        }
    }
    double seconds = now() - start;

    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %ld %d\n", seconds, static_cast<long>(usage_of_child.ru_maxrss), code);
    return code;
}
