// What the fuzz targets share: how an invariant fails, the sink that
// collects their output, and the read sizes an input can choose.
#ifndef JFLAT_FUZZ_SUPPORT_H
#define JFLAT_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jflat/input.h"
#include "jflat/output.h"

namespace jflat_fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

// A sink that appends what it is handed to a string.
inline bool collect(void* bytes_so_far, const char* bytes, std::size_t length) noexcept {
    static_cast<std::string*>(bytes_so_far)->append(bytes, length);
    return true;
}
inline jflat::OutputSink collector(std::string& bytes) { return {collect, &bytes}; }

// The input as a source, handed over chunk bytes per read (0: as many as
// fit).
inline jflat::MemorySource memory_of(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    jflat::MemorySource memory;
    memory.data = data;
    memory.size = size;
    memory.chunk = chunk;
    return memory;
}

inline constexpr std::size_t read_sizes[8] = {0, 1, 2, 3, 5, 8, 64, 4096};

// How the record format shows a name or a string value, written out from
// its rules without reference to how the output module does it: escaped
// (LF, TAB and backslash as escapes, other control bytes dropped unless
// raw) or stripped (the separators dropped, TAB and LF kept).
struct TextRules {
    bool raw, stripped;
    unsigned char fs, rs;
};

inline void render_text(std::string& out, const char* bytes, std::size_t length, const TextRules& r) {
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        bool plain = (c >= 0x20 && c != 0x7f) || r.raw;
        if (!r.stripped) {
            if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\\') out += "\\\\";
            else if (plain) out += static_cast<char>(c);
        } else if (c != r.fs && c != r.rs && (c == '\t' || c == '\n' || plain)) {
            out += static_cast<char>(c);
        }
    }
}

} // namespace jflat_fuzz

#endif
