// JSON into the output block buffer (common/output_buffer.h): the punctuation and
// layout of members and elements, names and string values from a record's
// text, numbers and literals as they are.
//
// The output of one record is held in the block until the record is
// placed, so that a record found malformed part way leaves no trace: when
// the block fills, only the output before the record leaves, and the
// record's own moves to the front. Only a record whose output is larger
// than the block lets it go before it is placed: its path is known to fit
// by then (the placement finds every other fault before a record's output
// can outgrow the block), and its texts are checked to hold no bad escape;
// with one ahead, its output is dropped as it comes instead, and the fault
// is reported as before.
#ifndef JFLAT_JUNFLAT_JSON_WRITER_H
#define JFLAT_JUNFLAT_JSON_WRITER_H

#include <cstddef>
#include <cstring>

#include "common/output_buffer.h"
#include "vectors/plain_runs.h"
#include "vectors/vectors.h"

namespace jflat {

// A name or string value as a record holds it, from cursor to limit, as the
// body of a JSON string at o: \" \\ \b \f \n \r \t, \u00XX for the other
// bytes below 0x20, \u007f for DEL, every other byte as it is. Escaped text
// (from jflat's escaping writer) has its \t, \n and \\ taken as the bytes
// they stand for; any other backslash there is a bad escape. The text ends
// at end (a \ just before limit takes the byte after it, which may be
// limit), and must be readable for a vector past it (RECORD_READABLE_AHEAD).
// o needs room for 6 bytes per text byte and 8 more, and a whole vector
// may be stored there (OUTPUT_SLACK holds what goes past). Returns the end of
// what it wrote, with cursor moved past what it read, or nullptr at a bad
// escape.
char* put_json_text(char* o, const char*& cursor, const char* limit, const char* end, bool escaped);

// Indentation of up to this many spaces is stored by one fixed-size copy,
// which may store past what it keeps (OUTPUT_SLACK holds it).
constexpr std::size_t SHORT_INDENT = 32;
static_assert(SHORT_INDENT <= OUTPUT_SLACK, "a short indentation may store past its reservation");
extern const char JSON_SPACES[SHORT_INDENT + 1];
// The depths whose indentation is short.
constexpr std::size_t SHORT_DEPTH = SHORT_INDENT / 2;
// Names and values up to this long are written in one reservation with the
// rest of their record.
constexpr std::size_t SHORT_TEXT = 640;

// The bytes a JSON string cannot hold as they are, and the backslash: a
// stop set (vectors/plain_runs.h).
struct JsonSpecialBytes {
    vectors::ByteMask in(vectors::ByteVector v) const {
        return matched(vectors::at_most(v, 0x1F) | vectors::equal(v, '"') | vectors::equal(v, '\\') |
                       vectors::equal(v, 0x7f));
    }
};

// "text" at o, which needs room for 6 bytes a text byte and 10 more (a
// vector may be stored past them, which OUTPUT_SLACK holds); the text as
// for put_json_text. Returns the end, or nullptr at a bad escape.
inline char* put_quoted(char* o, const char* text, std::size_t length, bool escaped) {
    *o++ = '"';
    // Most names and many values are short and plain: one vector, stored
    // whole, without a call.
    if (length <= VECTOR_BYTES &&
        !copy_plain_run<ShortText::WHOLE_VECTOR>(o, text, length, JsonSpecialBytes()).at_stop) {
        o[length] = '"';
        return o + length + 1;
    }
    const char* cursor = text;
    o = put_json_text(o, cursor, text + length, text + length, escaped);
    if (o) *o++ = '"';
    return o;
}

struct JsonWriter {
    explicit JsonWriter(OutputBuffer& output) : output_(output) {}

    bool compact = false; // -c: no new lines or indentation
    bool escaped = true;  // texts come from the escaping writer

    // Marks where the output of a record begins; the record's bytes (its
    // texts among them) stay valid until end_record or undo_record.
    void begin_record(const char* record, std::size_t length) {
        record_start_ = output_.mark();
        record_ = record;
        record_length_ = length;
        record_state_ = RECORD_HELD;
    }
    // The record begun last is placed: its output may leave the block. False
    // if that output was dropped, which only a bad escape makes happen.
    bool end_record() {
        bool dropped = record_state_ == RECORD_DROPPED;
        record_state_ = RECORD_NONE;
        return !dropped;
    }
    // Drops the output of the record begun last, if it is all still in the
    // block.
    void undo_record() {
        if (record_state_ != RECORD_LET_GO) output_.drop_after(record_start_);
        record_state_ = RECORD_NONE;
    }

    // Room for count bytes (at most OUTPUT_BLOCK_SIZE), to be followed by
    // commit().
    char* room(std::size_t count) {
        if (output_.room() < count) make_room(count);
        return output_.next();
    }
    void commit(char* end) { output_.commit(end); }
    // Whether a write to the sink has failed.
    bool failed() const { return output_.failed(); }
    // Writes out everything buffered; false if this or any earlier write
    // failed.
    bool flush() { return output_.flush(); }

    // Before a member or an element at depth (the top-level value is at 0):
    // a comma (or, between the lines of JSON Lines, the new line that ends
    // a line) unless it comes first, then a new line and its indentation.
    void child_prefix(bool first, std::size_t depth, char comma = ',');
    // The same at o, for a depth whose indentation is short; returns the end.
    char* put_prefix(char* o, bool first, std::size_t depth, char comma = ',') const {
        *o = comma;
        o += !first;
        if (!compact) {
            *o++ = '\n';
            std::memcpy(o, JSON_SPACES, SHORT_INDENT);
            o += 2 * depth;
        }
        return o;
    }
    // "text" followed by after (length after_length, at most 8 bytes), or
    // false at a bad escape.
    bool quoted(const char* text, std::size_t length, const char* after, std::size_t after_length);
    // "text": (a space after the colon unless compact).
    bool name(const char* text, std::size_t length) { return quoted(text, length, ": ", compact ? 1 : 2); }
    // Bytes as they are: numbers and literals.
    void raw(const char* bytes, std::size_t length);
    void put(char c) {
        char* o = room(1);
        *o = c;
        commit(o + 1);
    }
    // The end of a container at depth: on a line of its own unless it is
    // empty or the output compact.
    void close(char bracket, bool had_children, std::size_t depth);

private:
    enum RecordState : unsigned char {
        RECORD_NONE,    // between records: the block is written out when full
        RECORD_HELD,    // the record's output stays in the block
        RECORD_LET_GO,  // larger than the block, and free of bad escapes
        RECORD_DROPPED, // larger than the block, with a bad escape ahead
    };

    void make_room(std::size_t count);
    void new_line(std::size_t depth);

    OutputBuffer& output_;
    std::size_t record_start_ = 0;
    const char* record_ = nullptr;
    std::size_t record_length_ = 0;
    RecordState record_state_ = RECORD_NONE;
};

} // namespace jflat

#endif
