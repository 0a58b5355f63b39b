// The state of one read_json call, shared by the main loop (reader.cpp) and
// the string scanner (strings.cpp).
#ifndef JFLAT_READER_STATE_H
#define JFLAT_READER_STATE_H

#include <cstddef>

#include "reader/byte_tables.h"
#include "reader/reader.h"
#include "reader/scanning.h"

namespace jflat {

// Bytes read from the source per call. Reads return early when less has
// arrived, so this bounds a read, it never delays one.
constexpr std::size_t INPUT_BLOCK_SIZE = 64 * 1024;

constexpr std::size_t BLOCK_SLACK = 32;
static_assert(BLOCK_SLACK >= READABLE_AHEAD, "a value ending at the block's end must stay readable");
static_assert((MAX_NUMBER_LENGTH + READABLE_AHEAD) / READABLE_AHEAD * READABLE_AHEAD <= MAX_NUMBER_LENGTH + 1 + 16,
              "number_buffer must be readable by whole vectors");

// Returned by the scanners when the main loop should go on.
constexpr int READ_CONTINUE = 1;
// Returned inside the string scanner when another string starts at p_
// (its opening quote taken): a member name after a comma, or a string
// value after a name and its colon. string() goes on with it in a loop.
constexpr int READ_NEXT_STRING = 2;

class Reader {
public:
    Reader(ValueHandler handler, const InputSource& source, const Allocator& allocator, const TextForm* form);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    int run();

private:
    // The next byte of input, or -1 at the end of input (or a read error).
    int next_byte() {
        if (p_ == end_ && !refill()) return -1;
        return *p_++;
    }
    // Gives back the byte just returned by next_byte; it is always still in
    // the block.
    void unread_byte() { --p_; }
    bool refill();

    // Skips the white space at p_, if any: mostly a single blank, or a line
    // break and an indentation.
    void skip_blanks() {
        if (p_ < end_ && byte_tables.whitespace[*p_]) p_ = skip_whitespace(p_ + 1, end_);
    }
    void colon() {
        is_key_ = false;
        expect_ = EXPECT_VALUE;
    }
    int open_container(int c);
    int close_container(int c);
    int comma();
    int comma_then();
    int value_done();
    int value_done_then();
    int literal(int c);
    int literal_then(int c);
    int number();
    int number_then();
    int one_number();
    int string();
    int one_string();
    int escaped_string(const unsigned char* start, const unsigned char* stop);
    int string_in_buffer();
    int finish_string(char* text, std::size_t length, bool in_form);
    int finish_string_in_block(const unsigned char* text, std::size_t length);
    int finish_name(const char* text, std::size_t length, bool in_form);
    int append_to_string(const unsigned char* bytes, std::size_t count);
    int grow(char*& buffer, std::size_t& capacity, std::size_t used, std::size_t extra) {
        // The common case, without the call; used + extra cannot wrap here
        // since both are sizes of bytes held in memory.
        if (used + extra <= capacity && used + extra >= used) return 0;
        return ensure_capacity(buffer, capacity, used, extra, allocator_);
    }
    void report(const char* value, std::size_t length) {
        handler_(nodes_, depth_ + 1, value, length);
    }

    ValueHandler handler_;
    InputSource source_;
    const Allocator& allocator_;

    PathNode nodes_[MAX_NODES] = {};
    std::size_t depth_ = 0;
    Expect expect_ = EXPECT_VALUE;
    bool is_key_ = false;

    char* string_buffer_ = nullptr;
    std::size_t string_capacity_ = 0;
    std::size_t string_length_ = 0;

    // Every number reported, with room for the copy's vector stores.
    char number_buffer_[MAX_NUMBER_LENGTH + 1 + 16];

    // How strings that lie whole in a block are written into decoded_: in
    // the form given to read_json, or each byte as itself (see TextForm).
    TextForm form_;
    bool in_form_ = false; // a usable form was given
    // The plain byte whose form is not itself is a stop too.
    StringStops stops_;
    // Each one-letter escape straight to its output; length 3 for "u" and
    // for every byte that is no escape letter.
    struct EscapeOutput {
        unsigned char bytes[2];
        unsigned char length;
    };
    EscapeOutput escape_output_[256];

    // What is left of the block; the reader never writes into it.
    const unsigned char* p_;
    const unsigned char* end_;
    bool input_ended_ = false;
    // Spare bytes after the block: scans and copies may read a whole vector
    // past its end.
    unsigned char block_[INPUT_BLOCK_SIZE + BLOCK_SLACK];
    // String values that lie whole in the block, copied and decoded there
    // (the block is only read): never longer than the block, with room for
    // the NUL, a vector stored past the end and the reads past it that
    // names and handlers make.
    unsigned char decoded_[INPUT_BLOCK_SIZE + 64];
};

// On the path of every value, so defined here to be inlined everywhere.
// The _then forms leave a string that starts at once to the caller
// (READ_NEXT_STRING), so that the string scanner goes on in its loop.
inline int Reader::comma_then() {
    if (depth_ == 0) return READ_INVALID;
    PathNode& container = nodes_[depth_ - 1];
    ++container.index;
    if (container.type == TYPE_OBJECT) {
        is_key_ = true;
        expect_ = EXPECT_KEY;
        // The member name that nearly always follows, often after a line
        // break and an indentation.
        skip_blanks();
        if (p_ < end_ && *p_ == '"') {
            ++p_;
            return READ_NEXT_STRING;
        }
    } else {
        is_key_ = false;
        expect_ = EXPECT_VALUE;
    }
    return READ_CONTINUE;
}

// After every complete value. A comma that follows at once is taken here,
// as the main loop would take it, saving a round of its dispatch.
inline int Reader::value_done_then() {
    expect_ = EXPECT_AFTER_VALUE;
    if (depth_ > 0 && p_ < end_ && *p_ == ',') {
        ++p_;
        return comma_then();
    }
    return READ_CONTINUE;
}

inline int Reader::comma() {
    int step = comma_then();
    return step == READ_NEXT_STRING ? string() : step;
}

inline int Reader::value_done() {
    int step = value_done_then();
    return step == READ_NEXT_STRING ? string() : step;
}

// The last revision number handed out in this process.
extern std::uint64_t last_revision;

// A revision number never handed out before in this process.
inline std::uint64_t next_revision() { return ++last_revision; }

} // namespace jflat

#endif
