// Seeded random JSON documents for the round-trip tests, kept as a tree so
// that a test knows each value's record and what JSON any subset of the
// records must give back.
#ifndef JFLAT_TESTS_ROUNDTRIP_GENERATED_DOCUMENT_H
#define JFLAT_TESTS_ROUNDTRIP_GENERATED_DOCUMENT_H

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace jflat_test {

struct Value {
    char type; // o a s n b ?: the record's type letter
    std::string text; // a string's bytes, a number's or literal's text
    std::vector<std::pair<std::string, Value>> children; // names are empty for array elements
};

struct GeneratorSettings {
    // Member names may repeat within an object. (They never hold "." or
    // "[", which could read as a path.)
    bool repeated_names = true;
};

class DocumentGenerator {
public:
    DocumentGenerator(unsigned seed, GeneratorSettings settings) : random_(seed), settings_(settings) {}

    Value document() { return value(0); }

    // The document as JSON text, with the escapes and white space varied:
    // any of the ways to write a byte is as good as another.
    std::string serialize(const Value& v) {
        std::string out;
        write(out, v);
        return out;
    }

private:
    unsigned pick(unsigned n) { return static_cast<unsigned>(random_() % n); }

    std::string text(bool name) {
        static const char* const pieces[] = {
            "a", "id", "x y", "name", "caf\xc3\xa9", "\xf0\x9f\x98\x80", "\"", "\\", "/", "\t", "\n", "\r", "\x01",
            "\x7f", "\x1f", "]", "0", "-", "=", ",", ";", " ", "\xe2\x80\xa8", "long text with words ",
        };
        std::string t;
        unsigned count = pick(name ? 3 : 5);
        for (unsigned i = 0; i < count; ++i) t += pieces[pick(sizeof pieces / sizeof *pieces)];
        return t;
    }

    Value value(int depth) {
        unsigned kind = depth >= 5 ? 2 + pick(5) : pick(depth == 0 ? 3 : 7);
        Value v;
        switch (kind) {
        case 0:
        case 1: {
            v.type = kind == 0 ? 'o' : 'a';
            unsigned count = pick(5);
            std::vector<std::string> used;
            for (unsigned i = 0; i < count; ++i) {
                std::string name;
                if (v.type == 'o') {
                    name = text(true);
                    if (settings_.repeated_names && pick(6) == 0 && !used.empty()) name = used[pick(used.size())];
                    if (!settings_.repeated_names) {
                        name += std::to_string(i); // unique in its object
                    }
                    used.push_back(name);
                }
                v.children.emplace_back(name, value(depth + 1));
            }
            break;
        }
        case 2: v.type = 's'; v.text = text(false); break;
        case 3: {
            static const char* const numbers[] = {"0", "-0", "12", "-3.25", "1e5", "2E-3", "0.5e+10",
                                                  "123456789012345678901234567890", "1.000"};
            v.type = 'n';
            v.text = numbers[pick(sizeof numbers / sizeof *numbers)];
            break;
        }
        case 4: v.type = 'b'; v.text = pick(2) ? "true" : "false"; break;
        case 5: v.type = '?'; v.text = "null"; break;
        default: v.type = 's'; v.text = ""; break;
        }
        return v;
    }

    void space(std::string& out) {
        static const char* const spaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
        out += spaces[pick(7)];
    }

    void write_string(std::string& out, const std::string& bytes) {
        out += '"';
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            char u[8];
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || (c == 0x7f && pick(2))) {
                std::snprintf(u, sizeof u, pick(2) ? "\\u%04x" : "\\u%04X", c);
                out += u;
            } else if (c == '/' && pick(2)) {
                out += "\\/";
            } else if (c == 'a' && pick(3) == 0) {
                out += "\\u0061";
            } else if (bytes.compare(i, 4, "\xf0\x9f\x98\x80") == 0 && pick(2)) {
                out += "\\ud83d\\ude00";
                i += 3;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }

    void write(std::string& out, const Value& v) {
        space(out);
        if (v.type == 's') write_string(out, v.text);
        else if (v.type != 'o' && v.type != 'a') out += v.text;
        else {
            out += v.type == 'o' ? '{' : '[';
            for (std::size_t i = 0; i < v.children.size(); ++i) {
                if (i) out += ',';
                if (v.type == 'o') {
                    space(out);
                    write_string(out, v.children[i].first);
                    space(out);
                    out += ':';
                }
                write(out, v.children[i].second);
            }
            space(out);
            out += v.type == 'o' ? '}' : ']';
        }
        space(out);
    }

    std::mt19937 random_;
    GeneratorSettings settings_;
};

} // namespace jflat_test

#endif
