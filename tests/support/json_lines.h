// The elements of one compact JSON array as JSON Lines, for comparing
// junflat -l with junflat -c on the same records.
#ifndef JFLAT_TESTS_JSON_LINES_H
#define JFLAT_TESTS_JSON_LINES_H

#include <string>

namespace jflat_test {

// The elements of one compact array as lines: its commas at the top level
// new lines, its brackets gone. A document cut short (by a malformed
// record) keeps what it has.
inline std::string as_lines(const std::string& json) {
    std::string out;
    int depth = 0;
    bool in_string = false, escape = false;
    for (char c : json) {
        if (in_string) {
            out += c;
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        if (c == '[' || c == '{') {
            if (depth++ == 0) continue;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) {
                if (!out.empty()) out += '\n';
                continue;
            }
        } else if (c == ',' && depth == 1) {
            out += '\n';
            continue;
        } else if (c == '\n' && depth == 0) {
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace jflat_test

#endif
