// Runs the built binaries as child processes and collects what they did.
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

// The test program writes children's input into pipes, and a child that
// stops reading early must give it EPIPE, not end it: this ignores SIGPIPE
// in the test program (once; children start with the default again).
// run_program calls it; code that writes into a child's pipe itself calls
// it before the child starts.
void ignore_sigpipe();

// Paths of the binaries under test (set by the build; JFLAT_BINARY and
// JUNFLAT_BINARY in the environment override them).
std::string jflat_path();
std::string junflat_path();

// Whether the programs this build made run under an emulator: a cross
// build's tests run the target's programs through the emulator they
// themselves run under. Limits on such a process then apply to the
// emulator's too, which needs far more.
bool jflat_emulated();

// The command that runs program, one this build made, with args, as argv[0]
// unless argv0 is given: the program itself, or the emulator running it.
// Made before a fork, so that the child only calls exec.
class ProgramCommand {
public:
    ProgramCommand(const std::string& program, const std::vector<std::string>& args, const char* argv0 = nullptr);
    ProgramCommand(const ProgramCommand&) = delete;
    ProgramCommand& operator=(const ProgramCommand&) = delete;

    // In a child process: becomes the program, or ends with status 127.
    [[noreturn]] void exec() const;

private:
    std::string program_;
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

// The command that runs jflat.
class JflatCommand : public ProgramCommand {
public:
    explicit JflatCommand(const std::vector<std::string>& args, const char* argv0 = nullptr)
        : ProgramCommand(jflat_path(), args, argv0) {}
};

// Runs program (one this build made, see ProgramCommand) with args as set
// up (argv[0] is its path unless argv0 is given).
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const ProcessSetup& setup, const char* argv0 = nullptr);

// run_program for jflat and for junflat.
ProcessResult run_jflat(const std::vector<std::string>& args, const ProcessSetup& setup,
                        const char* argv0 = nullptr);
ProcessResult run_junflat(const std::vector<std::string>& args, const ProcessSetup& setup,
                          const char* argv0 = nullptr);

// Runs jflat with args and input on a pipe, capturing both outputs.
ProcessResult run_jflat(const std::vector<std::string>& args, const std::string& input);
// The same for junflat.
ProcessResult run_junflat(const std::vector<std::string>& args, const std::string& input);

} // namespace jflat_test

#endif
