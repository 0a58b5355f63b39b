// The string scanner, for values and member names. Escapes are decoded by
// escape_decoder.h.
#include <cstdint>
#include <cstring>

#include "reader/escape_decoder.h"
#include "reader/reader_state.h"
#include "reader/scanning.h"

#if defined(__SSE2__)
#include <emmintrin.h> // move_down
#endif

namespace jflat {

namespace {

template <typename Word> inline Word load_word(const unsigned char* at) {
    Word w;
    std::memcpy(&w, at, sizeof w);
    return w;
}
template <typename Word> inline void store_word(unsigned char* at, Word w) { std::memcpy(at, &w, sizeof w); }

// Moves the run of count bytes at from down to to, where from + count is
// the first byte not yet scanned, which must not be overwritten. Runs
// between escapes are mostly short. Every copy loads what it moves before
// it stores over the source.
inline void move_down(unsigned char* to, const unsigned char* from, std::size_t count,
                      const unsigned char* unscanned) {
#if defined(__SSE2__)
    if (count <= 16) {
        // One vector, when its store ends before the unscanned bytes (the
        // block has room for its read past the run).
        if (to + 16 <= unscanned) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        } else if (count >= 8) {
            std::uint64_t head = load_word<std::uint64_t>(from), tail = load_word<std::uint64_t>(from + count - 8);
            store_word(to, head);
            store_word(to + count - 8, tail);
        } else if (count >= 4) {
            std::uint32_t head = load_word<std::uint32_t>(from), tail = load_word<std::uint32_t>(from + count - 4);
            store_word(to, head);
            store_word(to + count - 4, tail);
        } else {
            for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
        }
        return;
    }
    // Whole vectors, then the last sixteen bytes, loaded first.
    __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16));
    for (std::size_t i = 0; count - i > 16; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 16), last);
#else
    (void)unscanned;
    std::memmove(to, from, count);
#endif
}

// Bytes of an escape that lies whole in the block.
struct BlockBytes {
    unsigned char* at;
    int next() { return *at++; }
    void unread() { --at; }
};

// Decoded bytes written over the escapes they came from: an escape is never
// shorter than what it decodes to.
struct InPlaceText {
    unsigned char* at;
    bool reserve(std::size_t) { return true; }
    void put(char c) { *at++ = static_cast<unsigned char>(c); }
    void put_code_point(unsigned cp) { at += utf8_encode(cp, reinterpret_cast<char*>(at)); }
};

} // namespace

// Most strings lie whole in the input block: they are decoded where they
// are and handed over from there, their closing quote turned into the
// terminating NUL. The rest go on in string_buffer.
int Reader::string() {
    unsigned char* const start = p_;
#if defined(__SSE2__)
    // Most strings are short and plain: the first vector holds all of it and
    // its closing quote, inside the block.
    if (end_ - start > 16) {
        if (unsigned mask = string_stops(start)) {
            unsigned length = static_cast<unsigned>(__builtin_ctz(mask));
            if (start[length] == '"') {
                p_ = start + length + 1;
                return finish_string(reinterpret_cast<char*>(start), length);
            }
        }
    }
#endif
    unsigned char* read = find_string_stop(p_, end_);
    unsigned char* written = read;
    while (read < end_) {
        if (*read == '"') {
            p_ = read + 1;
            return finish_string(reinterpret_cast<char*>(start), static_cast<std::size_t>(written - start));
        }
        if (*read != '\\') return READ_INVALID; // a control byte
        if (end_ - read <= LONGEST_ESCAPE) break;
        if (unsigned char decoded = escape_letters.decoded[read[1]]) {
            // The common one-letter escapes, without the decoder's call.
            *written++ = decoded;
            read += 2;
        } else {
            BlockBytes in = {read + 1};
            InPlaceText out = {written};
            int step = decode_escape(in, out);
            if (step != READ_CONTINUE) return step;
            read = in.at;
            written = out.at;
        }
        unsigned char* stop = find_string_stop(read, end_);
        std::size_t run = static_cast<std::size_t>(stop - read);
        move_down(written, read, run, stop);
        written += run;
        read = stop;
    }
    string_length_ = 0;
    if (append_to_string(start, static_cast<std::size_t>(written - start)) != 0) return READ_NO_MEMORY;
    p_ = read;
    return string_in_buffer();
}

// The rest of a string that the block does not hold, from p_ on.
int Reader::string_in_buffer() {
    struct StreamBytes {
        Reader& reader;
        int next() { return reader.next_byte(); }
        void unread() { reader.unread_byte(); }
    };
    struct BufferText {
        Reader& reader;
        bool reserve(std::size_t extra) {
            return reader.grow(reader.string_buffer_, reader.string_capacity_, reader.string_length_, extra) == 0;
        }
        void put(char c) { reader.string_buffer_[reader.string_length_++] = c; }
        void put_code_point(unsigned cp) {
            reader.string_length_ +=
                static_cast<std::size_t>(utf8_encode(cp, reader.string_buffer_ + reader.string_length_));
        }
    };

    for (;;) {
        unsigned char* stop = find_string_stop(p_, end_);
        if (stop > p_) {
            if (append_to_string(p_, static_cast<std::size_t>(stop - p_)) != 0) return READ_NO_MEMORY;
            p_ = stop;
        }
        if (p_ == end_) {
            if (!refill()) return READ_INVALID;
            continue;
        }
        int c = *p_++;
        if (c == '"') {
            if (grow(string_buffer_, string_capacity_, string_length_, 1) != 0) return READ_NO_MEMORY;
            return finish_string(string_buffer_, string_length_);
        }
        if (c != '\\') return READ_INVALID; // a control byte
        StreamBytes in = {*this};
        BufferText out = {*this};
        int step = decode_escape(in, out);
        if (step != READ_CONTINUE) return step;
    }
}

// text has room for a NUL after its length bytes: the closing quote in the
// block, or the byte ensured in string_buffer.
__attribute__((always_inline)) inline int Reader::finish_string(char* text, std::size_t length) {
    if (!is_key_) {
        nodes_[depth_].type = TYPE_STRING;
        text[length] = '\0';
        report(text, length);
        return value_done();
    }
    PathNode& node = nodes_[depth_];
    if (grow(node.name, node.name_capacity, length + 1, 1) != 0) return READ_NO_MEMORY;
    // Most names are short: one fixed-size copy, which the name buffer (64
    // bytes at least) and either source (the block with its slack, or
    // string_buffer, 64 bytes at least) have room for. The NUL is written
    // after the copy, since a copy that reads a byte just stored waits for it.
    if (length < 16) std::memcpy(node.name, text, 16);
    else if (length < 32) std::memcpy(node.name, text, 32);
    else std::memcpy(node.name, text, length);
    node.name[length] = '\0';
    node.name_length = length;
    node.revision = next_revision();
    expect_ = EXPECT_COLON;
    // Nearly always the colon comes next: take it here, as the main loop
    // would, and save a round of its dispatch.
    if (p_ < end_ && *p_ == ':') {
        ++p_;
        colon();
    }
    return READ_CONTINUE;
}

int Reader::append_to_string(const unsigned char* bytes, std::size_t count) {
    if (count == 0) return 0; // string_buffer_ may not exist yet
    if (count == 0) return 0; // string_buffer_ may not exist yet
    if (grow(string_buffer_, string_capacity_, string_length_, count) != 0) return READ_NO_MEMORY;
    std::memcpy(string_buffer_ + string_length_, bytes, count);
    string_length_ += count;
    return 0;
}

} // namespace jflat
