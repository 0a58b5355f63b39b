// Flattens the JSON document on standard input into jflat's records on
// standard output, in-process, through the library: what "jflat" does with
// no options. The library reads and writes only through the two callbacks
// given to it; the messages and the exit status are this program's own.
#include <jflat/jflat.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdio>

static std::ptrdiff_t read_in(void*, unsigned char* bytes, std::size_t size) noexcept {
    return ::read(0, bytes, size);
}

static bool write_out(void*, const char* bytes, std::size_t size) noexcept {
    return std::fwrite(bytes, 1, size, stdout) == size;
}

int main() {
    jflat::FlattenSettings settings;  // TAB, LF, the escaping writer
    jflat::FlattenOutcome outcome =
        jflat::flatten(jflat::InputSource{read_in, nullptr}, settings, jflat::OutputSink{write_out, nullptr});
    if (std::fflush(stdout) != 0) {
        std::fputs("flatten: write error\n", stderr);
        return 2;
    }
    if (outcome.result != jflat::FLATTEN_OK) {
        std::fputs("flatten: the input is not a JSON document jflat takes\n", stderr);
        return 1;
    }
    return 0;
}
