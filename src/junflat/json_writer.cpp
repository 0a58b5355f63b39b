#include "junflat/json_writer.h"

#include <cstring>

namespace jflat {

namespace {

// Texts are written in pieces of this many bytes, each in one reservation
// of six output bytes a byte.
constexpr std::size_t TEXT_PIECE = 8192;
static_assert(6 * TEXT_PIECE + 32 <= OUTPUT_BLOCK_SIZE, "a piece of text must fit in a block");

struct JsonEscape {
    char text[6];
    unsigned char length;
};

struct JsonEscapes {
    JsonEscape of[256];
};

constexpr JsonEscapes make_json_escapes() {
    JsonEscapes t{};
    const char hex[] = "0123456789abcdef";
    for (int c = 0; c < 256; ++c) {
        JsonEscape& e = t.of[c];
        e.text[0] = static_cast<char>(c);
        e.length = 1;
        if (c < 0x20 || c == 0x7f) {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            for (int i = 0; i < 6; ++i) e.text[i] = u[i];
            e.length = 6;
        }
    }
    const char* shorts = "\"\"\\\\\bb\ff\nn\rr\tt";
    for (const char* p = shorts; *p; p += 2) {
        JsonEscape& e = t.of[static_cast<unsigned char>(p[0])];
        e.text[0] = '\\';
        e.text[1] = p[1];
        e.length = 2;
    }
    return t;
}

constexpr JsonEscapes json_escapes = make_json_escapes();

} // namespace

const char JSON_SPACES[SHORT_INDENT + 1] = "                                ";

char* put_json_text(char* o, const char*& cursor, const char* limit, const char* end, bool escaped) {
    const JsonSpecialBytes special;
    const char* s = cursor;
    while (s < limit) {
        PlainRun run = copy_plain_run<ShortText::WHOLE_VECTOR>(o, s, static_cast<std::size_t>(limit - s), special);
        o += run.length;
        s += run.length;
        if (!run.at_stop) break;
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '\\' && escaped) {
            // \t, \n and \\ stand for TAB, LF and a backslash, which JSON
            // writes the same way.
            char next = s + 1 < end ? s[1] : '\0';
            if (next != 't' && next != 'n' && next != '\\') return nullptr;
            o[0] = '\\';
            o[1] = next;
            o += 2;
            s += 2;
        } else {
            const JsonEscape& e = json_escapes.of[c];
            std::memcpy(o, e.text, sizeof e.text);
            o += e.length;
            s += 1;
        }
    }
    cursor = s;
    return o;
}

namespace {

// Whether a backslash in the text stands for none of TAB, LF and itself.
// Over a whole record of the escaping writer this finds what writing its
// texts would: its TABs are only its field separators, which no escape
// takes, and the type letter between them is never a backslash.
bool has_bad_escape(const char* text, std::size_t length) {
    const char* end = text + length;
    for (const char* s = text; s < end;) {
        const void* found = std::memchr(s, '\\', static_cast<std::size_t>(end - s));
        if (!found) return false;
        s = static_cast<const char*>(found) + 1;
        if (s == end || (*s != 't' && *s != 'n' && *s != '\\')) return true;
        ++s;
    }
    return false;
}

} // namespace

void JsonWriter::make_room(std::size_t count) {
    if (record_state_ == RECORD_NONE || record_state_ == RECORD_LET_GO) {
        output_.write_out_block();
        return;
    }
    if (record_state_ == RECORD_HELD && output_.mark() - record_start_ + count > OUTPUT_BLOCK_SIZE) {
        // Part of the record must leave before it is placed. Every other
        // fault has been looked for by now (placement.cpp); its texts are
        // checked for a bad escape, the fault a long text hides.
        if (!escaped || !has_bad_escape(record_, record_length_)) {
            output_.write_out_block();
            record_state_ = RECORD_LET_GO;
            return;
        }
        record_state_ = RECORD_DROPPED;
    }
    // A record's output dropped as it comes takes no room.
    if (record_state_ == RECORD_DROPPED) {
        output_.drop_after(record_start_);
        if (output_.room() >= count) return;
    }
    // Only the output before the record leaves; the record's own moves to
    // the front of the block.
    output_.write_out_before(record_start_);
    record_start_ = 0;
}

void JsonWriter::new_line(std::size_t depth) {
    std::size_t indent = 2 * depth;
    if (indent <= SHORT_INDENT) {
        char* o = room(1 + indent);
        *o = '\n';
        std::memcpy(o + 1, JSON_SPACES, SHORT_INDENT);
        commit(o + 1 + indent);
        return;
    }
    put('\n');
    while (indent) {
        std::size_t piece = indent < OUTPUT_BLOCK_SIZE ? indent : OUTPUT_BLOCK_SIZE;
        char* o = room(piece);
        std::memset(o, ' ', piece);
        commit(o + piece);
        indent -= piece;
    }
}

void JsonWriter::child_prefix(bool first, std::size_t depth, char comma) {
    if (!first) put(comma);
    if (!compact) new_line(depth);
}

bool JsonWriter::quoted(const char* text, std::size_t length, const char* after, std::size_t after_length) {
    const char* s = text;
    const char* end = text + length;
    std::size_t piece = length < TEXT_PIECE ? length : TEXT_PIECE;
    char* o = room(6 * piece + 2 + after_length + 8);
    *o++ = '"';
    for (;;) {
        const char* limit = static_cast<std::size_t>(end - s) > TEXT_PIECE ? s + TEXT_PIECE : end;
        o = put_json_text(o, s, limit, end, escaped);
        if (!o) return false;
        if (s >= end) break;
        commit(o);
        std::size_t left = static_cast<std::size_t>(end - s);
        piece = left < TEXT_PIECE ? left : TEXT_PIECE;
        o = room(6 * piece + 1 + after_length + 8);
    }
    *o++ = '"';
    std::memcpy(o, after, after_length);
    commit(o + after_length);
    return true;
}

void JsonWriter::raw(const char* bytes, std::size_t length) {
    while (length) {
        std::size_t piece = length < OUTPUT_BLOCK_SIZE ? length : OUTPUT_BLOCK_SIZE;
        char* o = room(piece);
        std::memcpy(o, bytes, piece);
        commit(o + piece);
        bytes += piece;
        length -= piece;
    }
}

void JsonWriter::close(char bracket, bool had_children, std::size_t depth) {
    if (had_children && !compact) new_line(depth);
    put(bracket);
}

} // namespace jflat
