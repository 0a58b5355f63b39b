// Runs the built jflat and junflat binaries as child processes and collects
// what they did.
#ifndef JFLAT_TESTS_PROCESS_H
#define JFLAT_TESTS_PROCESS_H

#include <string>
#include <vector>

namespace jflat_test {

struct ProcessResult {
    std::string out;  // standard output (empty unless captured)
    std::string err;  // standard error
    int status = -1;  // exit status, or 128 + signal number if killed by a signal
};

struct ProcessSetup {
    // Standard input: the bytes in input, fed through a pipe (the default),
    // or the file at stdin_path (for example a directory), or closed.
    std::string input;
    std::string stdin_path;
    bool stdin_closed = false;
    // Or an already open descriptor (for example a socket) that the child
    // gets as its standard input; the caller keeps and closes its own copy.
    int stdin_fd = -1;
    // Standard output: captured through a pipe (the default), or the file at
    // stdout_path (for example /dev/full), or closed.
    std::string stdout_path;
    bool stdout_closed = false;
    // Address-space limit for the child in bytes (0: none).
    unsigned long long address_space_limit = 0;
};

// Paths of the binaries under test (set by the build; JFLAT_BINARY and
// JUNFLAT_BINARY in the environment override them).
std::string jflat_path();
std::string junflat_path();

// Runs program with args (argv[0] is program itself unless argv0 is given).
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessSetup& setup, const char* argv0 = nullptr);

// Runs jflat with args and input on a pipe, capturing both outputs.
ProcessResult run_jflat(const std::vector<std::string>& args, const std::string& input);
// The same for junflat.
ProcessResult run_junflat(const std::vector<std::string>& args, const std::string& input);

} // namespace jflat_test

#endif
