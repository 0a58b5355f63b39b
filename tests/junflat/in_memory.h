// junflat's conversion run in memory: records from a string, handed over in
// chunks of any size, JSON captured from the output buffer.
#ifndef JFLAT_TESTS_JUNFLAT_IN_MEMORY_H
#define JFLAT_TESTS_JUNFLAT_IN_MEMORY_H

#include <cstddef>
#include <string>

#include "captured_output.h"
#include "jflat/unflatten.h"
#include "junflat/general_path.h"

namespace jflat_test {

struct Unflattened {
    std::string json;
    jflat::UnflattenOutcome outcome;
};

// Settings by option letters: "c" compact, "s" the stripping writer with
// "," and ";" as separators (as after -F , -R ';').
inline jflat::UnflattenSettings settings_for(const std::string& letters) {
    jflat::UnflattenSettings s;
    for (char c : letters) {
        if (c == 'c') s.compact = true;
        if (c == 's') {
            s.escaped = false;
            s.field_separator = ',';
            s.record_separator = ';';
        }
    }
    return s;
}

// With by_general_path, every record takes the general path (the loop for
// complete records off).
inline Unflattened unflatten_string(const std::string& records, const jflat::UnflattenSettings& settings,
                                    std::size_t chunk = 0,
                                    const jflat::Allocator& allocator = jflat::default_allocator(),
                                    bool by_general_path = false) {
    captured.clear();
    jflat::MemorySource source;
    source.data = reinterpret_cast<const unsigned char*>(records.data());
    source.size = records.size();
    source.chunk = chunk;
    jflat::UnflattenOutcome outcome =
        by_general_path ? jflat::unflatten_by_general_path(source.source(), settings, capture_sink(), allocator)
                        : jflat::unflatten(source.source(), settings, capture_sink(), allocator);
    return {captured, outcome};
}

} // namespace jflat_test

#endif
