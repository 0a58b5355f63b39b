// A record's text as the body of a JSON string, a vector at a time: checked
// byte by byte against the escaping rules, at every position in a vector
// and on random bytes.
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "junflat/json_writer.h"
#include "junflat/record_input.h"

namespace {

// The rules, one byte at a time. Text from the escaping writer has its
// \t, \n and \\ already in JSON's form.
std::string expected_json(const std::string& text, bool escaped) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (escaped && c == '\\') {
            out += text.substr(i, 2);
            ++i;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\b') out += "\\b";
        else if (c == '\f') out += "\\f";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else out += static_cast<char>(c);
    }
    return out;
}

// The writer, on text with the bytes after it readable; nullptr's result
// as "BAD".
std::string written_json(const std::string& text, bool escaped) {
    // Readable as a record is, and no help to an escape.
    std::string padded = text + std::string(jflat::RECORD_READABLE_AHEAD, '\\');
    std::string out(6 * text.size() + 16, '\0');
    const char* cursor = padded.data();
    const char* end = padded.data() + text.size();
    char* stop = jflat::put_json_text(&out[0], cursor, end, end, escaped);
    // The quoted form, which takes short texts its own way, must agree.
    std::string quoted(6 * text.size() + 32, '\0');
    char* quoted_stop = jflat::put_quoted(&quoted[0], padded.data(), text.size(), escaped);
    EXPECT_EQ(quoted_stop == nullptr, stop == nullptr);
    if (!stop) return "BAD";
    EXPECT_EQ(cursor, end);
    std::string body = out.substr(0, static_cast<std::size_t>(stop - out.data()));
    if (quoted_stop) {
        EXPECT_EQ(quoted.substr(0, static_cast<std::size_t>(quoted_stop - quoted.data())), "\"" + body + "\"");
    }
    return body;
}

TEST(JsonText, EveryByteAlone) {
    for (int c = 0; c < 256; ++c) {
        std::string text(1, static_cast<char>(c));
        SCOPED_TRACE(c);
        EXPECT_EQ(written_json(text, false), expected_json(text, false));
        if (c != '\\') {
            EXPECT_EQ(written_json(text, true), expected_json(text, true));
        }
    }
    EXPECT_EQ(written_json("\x01\x1f\x7f\x80\xff\"", false), "\\u0001\\u001f\\u007f\x80\xff\\\"");
}

// Each special byte at each position of texts up to two vectors long and
// more, among plain bytes and among bytes of 0x80 and above (the vector
// tests must not mistake those, nor what follows a special byte).
TEST(JsonText, SpecialBytesAtEveryPosition) {
    const std::string specials = std::string("\"\x01\x1f\x7f\t\n", 6) + std::string(1, '\0');
    for (char filler : {'a', '\x80', '\xff', '\x21'}) {
        for (std::size_t length = 1; length <= 40; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                for (char special : specials) {
                    std::string text(length, filler);
                    text[at] = special;
                    if (at + 1 < length) text[at + 1] = '\x20';
                    EXPECT_EQ(written_json(text, false), expected_json(text, false)) << length << " " << at;
                    EXPECT_EQ(written_json(text, true), expected_json(text, true)) << length << " " << at;
                }
            }
        }
    }
}

TEST(JsonText, EscapesOfTheEscapingWriter) {
    EXPECT_EQ(written_json("a\\tb\\nc\\\\d", true), "a\\tb\\nc\\\\d");
    EXPECT_EQ(written_json("\\\\t", true), "\\\\t");
    EXPECT_EQ(written_json("a\\tb", false), "a\\\\tb");
    for (const char* bad : {"\\", "a\\", "\\r", "\\u0041", "\\\"", "abcdefgh\\x", "\\\\\\"})
        EXPECT_EQ(written_json(bad, true), "BAD") << bad;
}

TEST(JsonText, RandomBytes) {
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::size_t length = random() % 40;
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            // Mostly plain, sometimes special, sometimes high.
            unsigned r = random() % 16;
            char c = r < 10 ? static_cast<char>('a' + random() % 26)
                   : r < 13 ? static_cast<char>(random() % 256)
                            : "\"\\\x7f\x01\t"[random() % 5];
            text += c;
        }
        // Only whole escapes for the escaping writer.
        std::string as_escaped;
        for (char c : text) as_escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        ASSERT_EQ(written_json(text, false), expected_json(text, false));
        ASSERT_EQ(written_json(as_escaped, true), expected_json(as_escaped, true));
    }
}

} // namespace
