// A strict JSON check for tests: JSON texts as RFC 8259's grammar has them
// (one value, white space around it, strings without raw control bytes and
// with only the escapes it names, numbers in its form). Bytes of 0x80 and
// above are taken as they are: the encoding is not checked.
#ifndef JFLAT_TESTS_STRICT_JSON_H
#define JFLAT_TESTS_STRICT_JSON_H

#include <cstddef>
#include <string>

namespace jflat_test {

class StrictJson {
public:
    // Whether text holds exactly one JSON value (documents_allowed: or a
    // sequence of them, each on its own line, as JSON Lines).
    static bool check(const std::string& text, bool documents_allowed = false) {
        StrictJson p(text);
        p.space();
        if (p.at_end()) return documents_allowed;
        while (!p.at_end()) {
            if (!p.value(0)) return false;
            p.space();
            if (!documents_allowed) break;
        }
        return p.at_end();
    }

private:
    explicit StrictJson(const std::string& text) : s_(text) {}

    bool at_end() const { return i_ == s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[i_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    void space() {
        while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool digits() {
        std::size_t start = i_;
        while (peek() >= '0' && peek() <= '9') ++i_;
        return i_ > start;
    }
    bool literal(const char* word) {
        for (const char* w = word; *w; ++w)
            if (!take(*w)) return false;
        return true;
    }
    bool number() {
        take('-');
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    bool string() {
        if (!take('"')) return false;
        while (!at_end()) {
            unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            char e = peek();
            ++i_;
            if (e == 'u') {
                for (int k = 0; k < 4; ++k) {
                    char h = peek();
                    ++i_;
                    bool hex = (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
                    if (!hex) return false;
                }
            } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos || e == '\0') {
                return false;
            }
        }
        return false;
    }
    bool value(int depth) {
        if (depth > 10000) return false;
        space();
        char c = peek();
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++i_;
            space();
            if (take(close)) return true;
            do {
                space();
                if (c == '{') {
                    if (!string()) return false;
                    space();
                    if (!take(':')) return false;
                }
                if (!value(depth + 1)) return false;
                space();
            } while (take(','));
            return take(close);
        }
        if (c == '"') return string();
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

} // namespace jflat_test

#endif
