// The reader's main loop: white space, structure, literals and numbers.
// Strings are in strings.cpp.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "reader/escape_decoder.h"
#include "reader/reader_state.h"
#include "reader/scanning.h"

namespace jflat {

namespace {

// The fixed texts the reader reports, each in READABLE_AHEAD bytes.
struct FixedText {
    char bytes[READABLE_AHEAD];
};

template <std::size_t SIZE>
constexpr FixedText fixed_text(const char (&text)[SIZE]) {
    static_assert(SIZE <= READABLE_AHEAD, "a fixed text and its NUL fit in READABLE_AHEAD bytes");
    FixedText fixed{};
    for (std::size_t i = 0; i < SIZE; ++i) fixed.bytes[i] = text[i];
    return fixed;
}

constexpr FixedText true_text = fixed_text(TRUE_TEXT), false_text = fixed_text(FALSE_TEXT),
                    null_text = fixed_text(NULL_TEXT), empty_text = {""};

// Whether map leaves every byte a number or a literal can hold as it is, so
// that the texts reported as read are already in its form.
bool leaves_as_read_texts(const ByteMap& map) {
    auto itself = [&map](unsigned char c) { return map.length[c] == 1 && map.bytes[c][0] == c; };
    for (int c = 0; c < 256; ++c)
        if (byte_tables.number_char[c] && !itself(static_cast<unsigned char>(c))) return false;
    for (const FixedText* literal : {&true_text, &false_text, &null_text})
        for (const char* c = literal->bytes; *c; ++c)
            if (!itself(static_cast<unsigned char>(*c))) return false;
    return true;
}

} // namespace

Reader::Reader(ValueHandler handler, void* context, const InputSource& source, const Allocator& allocator,
               const ByteMap* map)
    : handler_(handler), context_(context), source_(source), allocator_(allocator), p_(block_), end_(block_),
      block_start_(block_) {
    int changed = map ? changed_plain_byte(*map) : -1;
    maps_strings_ = changed >= 0;
    as_read_mapped_ = map && leaves_as_read_texts(*map);
    if (maps_strings_) {
        map_ = *map;
        stops_ = StringStops(static_cast<unsigned char>(changed));
    } else {
        for (int c = 0; c < 256; ++c) {
            map_.length[c] = 1;
            map_.bytes[c][0] = map_.bytes[c][1] = static_cast<unsigned char>(c);
        }
    }
    for (int c = 0; c < 256; ++c) {
        EscapeOutput& out = escape_output_[c];
        unsigned char decoded = escape_letters.decoded[c];
        out.length = decoded ? map_.length[decoded] : 3;
        out.bytes[0] = map_.bytes[decoded][0];
        out.bytes[1] = map_.bytes[decoded][1];
    }
}

Reader::~Reader() {
    for (std::size_t i = 0; i < MAX_NODES; ++i) {
        char* own = lent_name(i) ? own_names_[i].block : nodes_[i].name;
        if (own) allocator_.release(allocator_.context, own);
    }
    if (string_buffer_) allocator_.release(allocator_.context, string_buffer_);
}

std::ptrdiff_t Reader::read_block(const unsigned char*& block) {
    block = block_;
    std::ptrdiff_t got = lending_.read ? lending_.read(lending_.context, block_, INPUT_BLOCK_SIZE, &block)
                                       : source_.read(source_.context, block_, INPUT_BLOCK_SIZE);
    // More than was asked for is no count to trust: a failure of the
    // source. Bytes lent may be more.
    if (got <= 0 || (block == block_ && static_cast<std::size_t>(got) > INPUT_BLOCK_SIZE)) {
        // A read error ends the input as its end does; only a document
        // that is complete by then is reported as cut short by it.
        input_ended_ = true;
        source_failed_ = got != 0;
        return 0;
    }
    return got;
}

bool Reader::refill() {
    if (lines_) return refill_line();
    if (input_ended_) return false;
    const unsigned char* block;
    std::ptrdiff_t got = read_block(block);
    if (got <= 0) return false;
    block_offset_ += static_cast<std::uint64_t>(end_ - block_start_);
    block_start_ = block;
    p_ = block;
    end_ = block + got;
    return true;
}

int Reader::run() {
    int result = read_all();
    if (result == READ_INVALID || result == READ_SOURCE_ERROR) find_fault(result);
    return result;
}

void Reader::find_fault(int result) {
    const unsigned char* at = fault_at_ ? fault_at_ : p_ - 1;
    if (result == READ_SOURCE_ERROR || (!fault_at_ && input_ended_) || at < block_start_) {
        // At the end of input: the bytes read.
        where_.offset = offset_of(end_);
        where_.fault = source_failed_ ? READ_FAULT_SOURCE : READ_FAULT_SYNTAX;
        return;
    }
    where_.offset = offset_of(at);
    where_.fault = READ_FAULT_SYNTAX;
    if (fault_at_) return;
    const ByteTables& t = byte_tables;
    unsigned char c = *at;
    if (t.token[expect_][c] == TOKEN_OPEN && depth_ + 1 > MAX_OPEN_CONTAINERS + top_)
        where_.fault = READ_FAULT_TOO_DEEP;
    // A number byte straight after a number cut at its limit: the number
    // went on.
    else if (t.number_char[c] && expect_ == EXPECT_AFTER_VALUE && nodes_[depth_].type == TYPE_NUMBER &&
             std::strlen(number_buffer_) == MAX_NUMBER_LENGTH &&
             ((at > block_start_ && t.number_char[at[-1]]) || cut_number_end_ == where_.offset))
        where_.fault = READ_FAULT_NUMBER_TOO_LONG;
}

int Reader::read_all() {
    PathNode& root = nodes_[0];
    if (grow_name(root, 0, 1) != 0) return READ_NO_MEMORY;
    empty_name(root);
    if (start_) {
        int started = start_inside(*start_);
        if (started != READ_CONTINUE) return started;
    }

    if (lines_) {
        int started = start_lines();
        if (started != READ_CONTINUE) return started;
    }

    const ByteTables& t = byte_tables;
    for (;;) {
        int c = next_byte();
        if (c < 0) {
            if (!lines_) return at_end_of_input();
            int step = end_of_line();
            if (step == READ_CONTINUE) continue;
            return step;
        }
        int step;
        switch (t.token[expect_][c]) {
        case TOKEN_WHITESPACE:
            skip_blanks();
            continue;
        case TOKEN_INVALID: return READ_INVALID;
        case TOKEN_COLON: colon(); continue;
        case TOKEN_STRING: step = string(); break;
        case TOKEN_OPEN: step = open_container(c); break;
        case TOKEN_CLOSE: step = string_if_next(close_container(c)); break;
        case TOKEN_COMMA: step = string_if_next(comma()); break;
        case TOKEN_LITERAL: step = string_if_next(literal(c)); break;
        default: step = string_if_next(number()); break;
        }
        if (step != READ_CONTINUE) return step;
    }
}

int Reader::at_end_of_input() const {
    if (end_state_ && !source_failed_) return stands_in(*end_state_) ? READ_AT_END : READ_ELSEWHERE;
    return depth_ != 0 ? READ_INVALID : source_failed_ ? READ_SOURCE_ERROR : READ_OK;
}

// The reader as it stands just after the comma before the element that
// start points to.
int Reader::start_inside(const ReaderState& start) {
    if (start.depth == 0 || start.depth > MAX_OPEN_CONTAINERS) return READ_INVALID;
    for (std::size_t i = 0; i <= start.depth; ++i) {
        PathNode& node = nodes_[i];
        std::size_t length = i < start.depth ? start.levels[i].name_length : 0;
        if (i < start.depth && i > 0 && length >= LONG_START_NAME) {
            // Where it lies: its own block is kept aside until it takes a
            // name of its own (grow_name_block).
            own_names_[i] = {node.name, node.name_capacity};
            lent_names_ |= std::uint64_t(1) << i;
            node.name = const_cast<char*>(start.levels[i].name);
            node.name_capacity = 0;
            node.name_length = length;
            node.name_mapped = false;
            node.path_id = new_path_id();
        } else if (i < start.depth && i > 0 && length) {
            if (grow_name(node, length + 1, 1) != 0) return READ_NO_MEMORY;
            std::memcpy(node.name, start.levels[i].name, length);
            node.name[length] = '\0';
            node.name_length = length;
            node.name_mapped = false;
            node.path_id = new_path_id();
        } else {
            if (grow_name(node, 0, 1) != 0) return READ_NO_MEMORY;
            empty_name(node);
        }
        if (i < start.depth) {
            node.type = start.levels[i].type;
            node.index = start.levels[i].index;
        }
    }
    depth_ = start.depth;
    expect_ = nodes_[depth_ - 1].type == TYPE_OBJECT ? EXPECT_KEY : EXPECT_VALUE;
    return READ_CONTINUE;
}

// The LF that ends the line at p, or end.
static const unsigned char* line_end(const unsigned char* p, const unsigned char* end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return lf ? static_cast<const unsigned char*>(lf) : end;
}

// Reading lines, the reader sees a line at a time: end_ is at the line's
// LF, or at the block's end where the line goes on in the next block. So
// the scans, which stop at end_, never pass a line's end, and an LF is
// never taken for white space inside a text.
bool Reader::refill_line() {
    if (end_ != block_end_ || input_ended_) return false; // at an LF, or the end
    const unsigned char* block;
    std::ptrdiff_t got = read_block(block);
    if (got <= 0) return false;
    block_offset_ += static_cast<std::uint64_t>(block_end_ - block_start_);
    block_start_ = p_ = block;
    block_end_ = block + got;
    end_ = line_end(p_, block_end_);
    return p_ != end_;
}

// The element step and the node of the first line's text.
int Reader::start_lines() {
    PathNode& step = nodes_[0];
    step.type = TYPE_ARRAY;
    step.index = lines_->first_index;
    PathNode& element = nodes_[1];
    element.index = 0;
    if (grow_name(element, 0, 1) != 0) return READ_NO_MEMORY;
    empty_name(element);
    depth_ = 1;
    expect_ = EXPECT_VALUE;
    block_start_ = block_end_ = end_;
    return READ_CONTINUE;
}

// At the end of a line (end_ at its LF) or of the input: the line must
// hold one whole text, or white space alone.
int Reader::end_of_line() {
    if (depth_ != 1 || (expect_ != EXPECT_AFTER_VALUE && expect_ != EXPECT_VALUE)) return READ_INVALID;
    if (expect_ == EXPECT_AFTER_VALUE) ++nodes_[0].index;
    expect_ = EXPECT_VALUE;
    if (end_ == block_end_) return source_failed_ ? READ_SOURCE_ERROR : READ_OK;
    ++lines_->lines;
    p_ = end_ + 1;
    line_start_ = offset_of(p_);
    end_ = line_end(p_, block_end_);
    return READ_CONTINUE;
}

void Reader::note_line_reading(int result) {
    LineReading& r = *lines_;
    r.elements = nodes_[0].index - r.first_index;
    if (result == READ_INVALID) r.offset = line_start_;
}

int Reader::grow_name_block(PathNode& node, std::size_t used, std::size_t extra) {
    std::size_t i = static_cast<std::size_t>(&node - nodes_);
    if (lent_name(i)) {
        lent_names_ &= ~(std::uint64_t(1) << i);
        node.name = own_names_[i].block;
        node.name_capacity = own_names_[i].capacity;
    }
    return ensure_capacity(node.name, node.name_capacity, used, extra, allocator_);
}

// Whether the reader stands just after a comma inside the containers of
// state. Names the reader holds in the byte map's form are compared in it.
bool Reader::stands_in(const ReaderState& state) const {
    if (depth_ != state.depth || depth_ == 0) return false;
    if (expect_ != (nodes_[depth_ - 1].type == TYPE_OBJECT ? EXPECT_KEY : EXPECT_VALUE)) return false;
    for (std::size_t i = 0; i < depth_; ++i) {
        const PathNode& node = nodes_[i];
        const OpenLevel& level = state.levels[i];
        if (node.type != level.type || node.index != level.index) return false;
        const unsigned char* name = reinterpret_cast<const unsigned char*>(level.name);
        if (!node.name_mapped) {
            // The same long name, where the two states share it.
            if (node.name_length != level.name_length ||
                (node.name != level.name && std::memcmp(node.name, name, node.name_length) != 0))
                return false;
            continue;
        }
        std::size_t at = 0;
        for (std::size_t j = 0; j < level.name_length; ++j) {
            unsigned length = map_.length[name[j]];
            if (at + length > node.name_length || std::memcmp(node.name + at, map_.bytes[name[j]], length) != 0)
                return false;
            at += length;
        }
        if (at != node.name_length) return false;
    }
    return true;
}

int Reader::open_container(int c) {
    if (depth_ + 1 > MAX_OPEN_CONTAINERS + top_) return READ_INVALID;
    PathNode& node = nodes_[depth_];
    node.index = 0;
    int type = c == '[' ? TYPE_ARRAY : TYPE_OBJECT;
    // A container with no name where the value before it was a container of
    // the same kind (elements of an array of arrays, or of objects) has the
    // same names and kinds on its path: it keeps the path_id, and handlers
    // what they derived from it. The path_id was set in the life of the
    // container above, as an empty name is set only there or by a name.
    if (node.type != type || node.name_length != 0) node.path_id = new_path_id();
    set_value_kind(type, as_read_mapped_);
    opened(type);
    if (!report(empty_text.bytes, 0)) return READ_STOPPED;

    ++depth_;
    PathNode& inner = nodes_[depth_];
    inner.index = 0;
    if (grow_name(inner, 0, 1) != 0) return READ_NO_MEMORY;
    // Emptied on every open, so that a name left here by an earlier object
    // never shows in the path of an array element.
    empty_name(inner);
    return READ_CONTINUE;
}

int Reader::close_container(int c) {
    int type = c == ']' ? TYPE_ARRAY : TYPE_OBJECT;
    if (depth_ == top_ || nodes_[depth_ - 1].type != type) return READ_INVALID;
    --depth_;
    return value_done();
}

int Reader::literal(int c) {
    const char* text = (c == 't' ? true_text : c == 'f' ? false_text : null_text).bytes;
    std::size_t length = c == 'f' ? 5 : 4;
    if (end_ - p_ >= 4) {
        // The rest of it in one comparison of four bytes: "alse" for false,
        // three letters and whatever follows for the others.
        std::uint32_t got, want;
        std::memcpy(&got, p_, 4);
        std::memcpy(&want, text + 1, 4); // "rue\0", "alse", "ull\0"
        static const unsigned char three[4] = {0xFF, 0xFF, 0xFF, 0}, four[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        std::uint32_t compared;
        std::memcpy(&compared, length == 5 ? four : three, 4);
        if ((got ^ want) & compared) {
            std::size_t i = 0;
            while (p_[i] == static_cast<unsigned char>(text[i + 1])) ++i;
            return invalid_at(p_ + i);
        }
        p_ += length - 1;
    } else {
        for (std::size_t i = 1; i < length; ++i)
            if (next_byte() != static_cast<unsigned char>(text[i])) return READ_INVALID;
    }
    set_value_kind(c == 'n' ? TYPE_NULL : TYPE_BOOLEAN, as_read_mapped_);
    if (!report(text, length)) return READ_STOPPED;
    return value_done();
}

// No check of the number's form is made: the text is reported as read. The
// byte that ends it is left unread, to be handled as the next token.
int Reader::number() {
    for (;;) {
        int step = one_number();
        // The next element of an array of numbers, in this loop rather than
        // through the main loop's dispatch.
        if (step != READ_CONTINUE || expect_ != EXPECT_VALUE || p_ == end_) return step;
        unsigned c = *p_;
        if (c - '0' >= 10 && c != '-') return step;
        ++p_;
    }
}

// The number whose first character was just read.
__attribute__((always_inline)) inline int Reader::one_number() {
    const ByteTables& t = byte_tables;
    set_value_kind(TYPE_NUMBER, as_read_mapped_);

    const unsigned char* start = p_ - 1; // the first character, just read
    std::size_t room = static_cast<std::size_t>(end_ - start);
    const unsigned char* limit = start + (room < MAX_NUMBER_LENGTH ? room : MAX_NUMBER_LENGTH);
    const unsigned char* q = skip_number_chars(p_, limit);
    std::size_t length = static_cast<std::size_t>(q - start);
    // The block has room for the vectors' reads past the number, and
    // number_buffer for their stores.
    copy_by_vectors(reinterpret_cast<unsigned char*>(number_buffer_), start, length);
    p_ = q;
    if (q < end_) {
        // Ended inside the block.
        number_buffer_[length] = '\0';
        if (!report(number_buffer_, length)) return READ_STOPPED;
        return value_done();
    }

    // It runs to the end of the block: go on reading.
    while (length < MAX_NUMBER_LENGTH) {
        int c = next_byte();
        if (c < 0) break;
        if (!t.number_char[c]) {
            unread_byte();
            break;
        }
        number_buffer_[length++] = static_cast<char>(c);
    }
    if (length == MAX_NUMBER_LENGTH) cut_number_end_ = offset_of(p_);
    number_buffer_[length] = '\0';
    if (!report(number_buffer_, length)) return READ_STOPPED;
    return value_done();
}

int read_json(ValueHandler handler, void* context, const InputSource& source, const Allocator& allocator,
              const ByteMap* map, ReadWhere* where) {
    Reader* reader = create<Reader>(allocator, handler, context, source, allocator, map);
    if (!reader) return READ_NO_MEMORY;
    int result = reader->run();
    if (where) *where = reader->where();
    destroy(allocator, reader);
    return result;
}

int read_json_between(ValueHandler handler, void* context, const LendingSource& source, const Allocator& allocator,
                      const ByteMap* map, const ReaderState* start, const ReaderState* end, ReadWhere* where) {
    Reader* reader = create<Reader>(allocator, handler, context, InputSource{nullptr, nullptr}, allocator, map);
    if (!reader) return READ_NO_MEMORY;
    reader->set_bounds(start, end);
    reader->lend_from(source);
    int result = reader->run();
    if (where) *where = reader->where();
    destroy(allocator, reader);
    return result;
}

int read_lines(ValueHandler handler, void* context, const InputSource& source, const LendingSource& lending,
               const Allocator& allocator, const ByteMap* map, LineReading& reading, ReadWhere* where) {
    reading.lines = reading.elements = reading.offset = 0;
    Reader* reader = create<Reader>(allocator, handler, context, source, allocator, map);
    if (!reader) return READ_NO_MEMORY;
    if (lending.read) reader->lend_from(lending);
    reader->read_lines(reading);
    int result = reader->run();
    reader->note_line_reading(result);
    if (where) *where = reader->where();
    destroy(allocator, reader);
    return result;
}

std::size_t reader_state_bytes() { return sizeof(Reader); }

} // namespace jflat
