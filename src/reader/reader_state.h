// The state of one read_json call, shared by the main loop (reader.cpp) and
// the string scanner (strings.cpp).
#ifndef JFLAT_READER_STATE_H
#define JFLAT_READER_STATE_H

#include <cstddef>
#include <cstdint>

#include "reader/byte_tables.h"
#include "reader/reader.h"
#include "reader/scanning.h"

namespace jflat {

// Bytes read from the source per call. Reads return early when less has
// arrived, so this bounds a read, it never delays one.
constexpr std::size_t INPUT_BLOCK_SIZE = 64 * 1024;

// Spare bytes after the input block: the scans and copies may read a whole
// vector past the end of what they look at, and names are copied by up to
// two whole vectors.
constexpr std::size_t BLOCK_SLACK = 2 * VECTOR_BYTES;
static_assert(BLOCK_SLACK <= LENT_SLACK, "a lent block must have the slack of the reader's own");

// Returned by the steps of the reader when the main loop should go on.
constexpr int READ_CONTINUE = 1;
// Returned by a step that ends where another string starts at p_ (its
// opening quote taken): a member name after a comma, or a string value
// after a name and its colon. The string scanner goes on with it in its
// loop, and the main loop hands it to the scanner (string_if_next).
constexpr int READ_NEXT_STRING = 2;

class Reader {
public:
    Reader(ValueHandler handler, void* context, const InputSource& source, const Allocator& allocator,
           const ByteMap* map);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The reading; where a fault was found is then in where().
    int run();
    const ReadWhere& where() const { return where_; }
    // Where the reading starts and ends, for read_json_between; both are
    // kept by the caller for the reader's life.
    void set_bounds(const ReaderState* start, const ReaderState* end) {
        start_ = start;
        end_state_ = end;
    }
    // Blocks from source, which may lend them, instead of the InputSource.
    void lend_from(const LendingSource& source) { lending_ = source; }
    // Reads JSON Lines instead of one document; reading is kept by the
    // caller for the reader's life.
    void read_lines(LineReading& reading) {
        lines_ = &reading;
        top_ = 1;
    }
    // Sets what the reading of lines tells as it returns result.
    void note_line_reading(int result);

private:
    // The next byte of input, or -1 at the end of input (or a read error,
    // which source_failed_ tells).
    int next_byte() {
        if (p_ == end_ && !refill()) return -1;
        return *p_++;
    }
    // Gives back the byte just returned by next_byte; it is always still in
    // the block.
    void unread_byte() { --p_; }
    // The next block from the source, at block: its byte count, or 0 once
    // the input has ended (its end, a failure, or a count past the block).
    std::ptrdiff_t read_block(const unsigned char*& block);
    bool refill();
    int read_all();
    // Where the reading stopped at a fault: at fault_at_ where a step set
    // it, else at the byte just read, or the end of input.
    void find_fault(int result);
    std::uint64_t offset_of(const unsigned char* at) const {
        return block_offset_ + static_cast<std::uint64_t>(at - block_start_);
    }
    // A step's fault at a byte other than the one just read.
    int invalid_at(const unsigned char* at) {
        fault_at_ = at;
        return READ_INVALID;
    }
    bool refill_line();
    int start_lines();
    int end_of_line();
    // Whether node i's name is a start name read where it lies.
    bool lent_name(std::size_t i) const { return i < 64 && (lent_names_ >> i & 1); }
    int start_inside(const ReaderState& start);
    bool stands_in(const ReaderState& state) const;
    int at_end_of_input() const;

    // Skips the white space at p_, if any: mostly a single blank, or a line
    // break and an indentation.
    void skip_blanks() {
        if (p_ < end_ && byte_tables.whitespace[*p_]) p_ = skip_whitespace(p_ + 1, end_);
    }
    // Whether the string being read is a member name.
    bool is_key() const { return is_key_set(expect_); }

    // The expected set after each token. Every change of it is made by
    // these (defined at the end of this file) from the first, EXPECT_VALUE.
    void opened(int type); // after "[" or "{"
    void name_read();      // after a member name
    void colon();          // after ":"
    int comma();           // after ","; a step too
    int value_done();      // after every complete value; a step too

    // The steps: each returns READ_CONTINUE, READ_NEXT_STRING or a result.
    // The main loop hands a string that starts at once to the scanner with
    // string_if_next, at each step's own call: a branch there predicts far
    // better than one that all tokens share.
    int string_if_next(int step) { return step == READ_NEXT_STRING ? string() : step; }
    int open_container(int c);
    int close_container(int c);
    int literal(int c);
    int number();
    int one_number();
    int string();
    int one_string();
    int escaped_string(const unsigned char* start, const unsigned char* stop);
    int string_in_buffer();
    int finish_string(char* text, std::size_t length, bool mapped);
    int finish_string_in_block(const unsigned char* text, std::size_t length);
    int finish_name(const char* text, std::size_t length, bool mapped);

    int append_to_string(const unsigned char* bytes, std::size_t count);
    int grow(char*& buffer, std::size_t& capacity, std::size_t used, std::size_t extra) {
        // The common case, without the call; used + extra cannot wrap here
        // since both are sizes of bytes held in memory.
        if (used + extra <= capacity && used + extra >= used) return 0;
        return ensure_capacity(buffer, capacity, used, extra, allocator_);
    }
    // The same, for a node's name: one that is a start name read where it
    // lies (capacity 0) is given back its own block here first.
    int grow_name(PathNode& node, std::size_t used, std::size_t extra) {
        if (used + extra <= node.name_capacity && used + extra >= used) return 0;
        return grow_name_block(node, used, extra);
    }
    int grow_name_block(PathNode& node, std::size_t used, std::size_t extra);
    void empty_name(PathNode& node) {
        node.name[0] = '\0';
        node.name_length = 0;
        node.name_mapped = false;
        node.path_id = new_path_id();
    }
    // Sets the type of the value being read and whether the text it will be
    // reported with is in the byte map's form: always together, so that
    // neither is left from an earlier value.
    void set_value_kind(int type, bool mapped) {
        PathNode& node = nodes_[depth_];
        node.type = type;
        node.value_mapped = mapped;
    }
    // False when the handler asks to stop.
    bool report(const char* value, std::size_t length) {
        return handler_(context_, nodes_, depth_ + 1, value, length);
    }
    // A path_id never handed out before by this reader.
    std::uint64_t new_path_id() { return ++last_path_id_; }

    const ReaderState* start_ = nullptr;
    const ReaderState* end_state_ = nullptr;

    // Reading lines: node 0 is the element step, and the depth of a line's
    // top (1, else 0) is where a comma or a close is no longer the text's.
    // end_ stops at the LF that ends the line; block_end_ is the block's
    // end (block_start_ and block_offset_, below, its start and the bytes
    // of the blocks before it), line_start_ the offset of the line being
    // read.
    LineReading* lines_ = nullptr;
    std::size_t top_ = 0;
    const unsigned char* block_end_ = nullptr;
    std::uint64_t line_start_ = 0;

    ValueHandler handler_;
    void* context_;
    InputSource source_;
    LendingSource lending_ = {nullptr, nullptr};
    const Allocator& allocator_;

    PathNode nodes_[MAX_NODES] = {};
    // The nodes whose name is one of the start's, read where it lies (bit
    // i for node i), and the blocks of their own they had, for the names
    // they read later.
    std::uint64_t lent_names_ = 0;
    struct OwnName {
        char* block;
        std::size_t capacity;
    } own_names_[MAX_NODES] = {};
    std::size_t depth_ = 0;
    std::uint64_t last_path_id_ = 0;
    Expect expect_ = EXPECT_VALUE;

    char* string_buffer_ = nullptr;
    std::size_t string_capacity_ = 0;
    std::size_t string_length_ = 0;

    // Every number reported, copied here by whole vectors.
    char number_buffer_[readable_buffer_size(MAX_NUMBER_LENGTH)];

    // How strings that lie whole in a block are written into decoded_: in
    // the byte map given to read_json, or each byte as itself.
    ByteMap map_;
    bool maps_strings_ = false; // the map given can be applied (handoff.h)
    // Numbers, literals and the empty text, reported as read, are as the
    // map given makes them.
    bool as_read_mapped_ = false;
    // The plain byte that the map changes is a stop too.
    StringStops stops_;
    // The stops of strings decoded as they are: JSON's own alone.
    const StringStops json_stops_;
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
    // The block's first byte and its offset in the input: a fault's offset
    // is found from them when it is met, never counted per byte.
    const unsigned char* block_start_;
    std::uint64_t block_offset_ = 0;
    const unsigned char* fault_at_ = nullptr;
    // The offset just after the last number cut at MAX_NUMBER_LENGTH where
    // it ran past a block's end.
    std::uint64_t cut_number_end_ = UINT64_MAX;
    ReadWhere where_;
    bool input_ended_ = false;
    bool source_failed_ = false;
    unsigned char block_[INPUT_BLOCK_SIZE + BLOCK_SLACK];
    // String values that lie whole in the block, copied and decoded there
    // (the block is only read). Never longer than the block, as a text in
    // the map's form is never longer than its input; so the decoder's own
    // vector stores, which never pass its input rounded up to whole
    // vectors, fit too.
    unsigned char decoded_[readable_buffer_size(INPUT_BLOCK_SIZE)];
};

// The transitions of the expected set, on the path of every value and so
// defined here to be inlined everywhere.

inline void Reader::opened(int type) { expect_ = type == TYPE_ARRAY ? EXPECT_VALUE_OR_CLOSE : EXPECT_KEY_OR_CLOSE; }

inline void Reader::name_read() { expect_ = EXPECT_COLON; }

inline void Reader::colon() { expect_ = EXPECT_VALUE; }

inline int Reader::comma() {
    if (depth_ == top_) return READ_INVALID;
    PathNode& container = nodes_[depth_ - 1];
    ++container.index;
    if (container.type == TYPE_OBJECT) {
        expect_ = EXPECT_KEY;
        // The member name that nearly always follows, often after a line
        // break and an indentation.
        skip_blanks();
        if (p_ < end_ && *p_ == '"') {
            ++p_;
            return READ_NEXT_STRING;
        }
    } else {
        expect_ = EXPECT_VALUE;
    }
    return READ_CONTINUE;
}

// After every complete value. A comma that follows at once is taken here,
// as the main loop would take it, saving a round of its dispatch.
inline int Reader::value_done() {
    expect_ = EXPECT_AFTER_VALUE;
    // The same test as comma()'s, which so drops out of it here.
    if (depth_ > top_ && p_ < end_ && *p_ == ',') {
        ++p_;
        return comma();
    }
    return READ_CONTINUE;
}

} // namespace jflat

#endif
