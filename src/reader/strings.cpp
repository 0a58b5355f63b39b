// The string scanner, for values and member names. Escapes are decoded by
// escape_decoder.h.
#include <cstring>

#include "reader/escape_decoder.h"
#include "reader/reader_state.h"
#include "reader/scanning.h"
#include "vectors/plain_runs.h"

namespace jflat {

namespace {

// Bytes of an escape that lies whole in the block.
struct BlockBytes {
    const unsigned char* at;
    int next() { return *at++; }
    void unread() { --at; }
};

// Decoded bytes put through the byte map, into decoded_. Never longer than
// the escapes they come from.
struct MappedText {
    unsigned char* at;
    const ByteMap& map;
    bool reserve(std::size_t) { return true; }
    void put(char c) {
        unsigned char byte = static_cast<unsigned char>(c);
        std::memcpy(at, map.bytes[byte], 2);
        at += map.length[byte];
    }
    void put_code_point(unsigned cp) {
        if (cp - 1 < 0x7F) put(static_cast<char>(cp)); // 0 yields no byte
        else if (cp == 0 && map.keeps_nul) put(0);
        else at += utf8_encode(cp, reinterpret_cast<char*>(at));
    }
};

} // namespace

// One string, the opening quote taken; inlined in the loop of string().
// Most strings lie whole in the input block and have no escape: names are
// copied from there into their node, values into decoded_, in the byte map's
// form (which changes no byte of them). The rest are decoded into decoded_,
// through the map, or go on in string_buffer, decoded.
__attribute__((always_inline)) inline int Reader::one_string() {
    const unsigned char* const start = p_;
    const unsigned char* scanned = start; // no stop before it
    // Most strings are short and plain: the first vector holds all of it and
    // its closing quote, inside the block.
    if (end_ - start > 16) {
        vectors::ByteMask mask = string_stops(start, stops_);
        if (mask.any()) {
            unsigned length = mask.first();
            if (start[length] == '"') {
                p_ = start + length + 1;
                return finish_string_in_block(start, length);
            }
        } else {
            scanned = start + 16;
        }
    }
    const unsigned char* stop = find_string_stop(scanned, end_, stops_);
    if (stop < end_ && *stop == '"') {
        p_ = stop + 1;
        return finish_string_in_block(start, static_cast<std::size_t>(stop - start));
    }
    if (stop < end_ && *stop < 0x20) return invalid_at(stop); // a control byte
    return escaped_string(start, stop);
}

int Reader::string() {
    int step;
    do step = one_string();
    while (step == READ_NEXT_STRING);
    return step;
}

// A string with an escape at stop, or the plain byte that the map changes,
// or none of them in the block (stop == end_), is decoded into decoded_
// through the map, a vector at a time between stops.
int Reader::escaped_string(const unsigned char* start, const unsigned char* stop) {
    std::size_t plain = static_cast<std::size_t>(stop - start);
    copy_by_vectors(decoded_, start, plain); // the block and decoded_ have room
    const unsigned char* read = stop;
    unsigned char* written = decoded_ + plain;
    // Kept here, as stores into decoded_ might otherwise be taken to change it.
    const unsigned char* const end = end_;
    for (;;) {
        // At a backslash, the plain byte the map changes, or the end of the
        // block.
        if (end - read <= LONGEST_ESCAPE) break;
        if (*read != '\\') {
            std::memcpy(written, map_.bytes[*read], 2);
            written += map_.length[*read];
            read += 1;
        } else if (const EscapeOutput& simple = escape_output_[read[1]]; simple.length <= 2) {
            // The one-letter escapes, without the decoder's call.
            std::memcpy(written, simple.bytes, 2);
            written += simple.length;
            read += 2;
        } else {
            BlockBytes in = {read + 1};
            MappedText out = {written, map_};
            int step = decode_escape(in, out);
            if (step == READ_INVALID) return invalid_at(in.at - 1);
            if (step != READ_CONTINUE) return step;
            read = in.at;
            written = out.at;
        }
        // The plain run up to the next stop, or to the end of the block:
        // decoded_ has room for all of it, as no text grows as it is decoded.
        PlainRun run = copy_plain_run<ShortText::EXACT>(written, read, static_cast<std::size_t>(end - read), stops_);
        read += run.length;
        written += run.length;
        if (!run.at_stop) break;
        if (*read == '"') {
            p_ = read + 1;
            return finish_string(reinterpret_cast<char*>(decoded_), static_cast<std::size_t>(written - decoded_),
                                 maps_strings_);
        }
        if (*read < 0x20) return invalid_at(read); // a control byte
    }
    // The string goes on past the block: decoded, in string_buffer. What is
    // in decoded_ is decoded too unless the map is applied; then the string
    // is decoded again from its start.
    string_length_ = 0;
    if (maps_strings_) {
        p_ = start;
        return string_in_buffer();
    }
    if (append_to_string(decoded_, static_cast<std::size_t>(written - decoded_)) != 0) return READ_NO_MEMORY;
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
            if (cp == 0 && reader.map_.keeps_nul) put(0);
            else
                reader.string_length_ +=
                    static_cast<std::size_t>(utf8_encode(cp, reader.string_buffer_ + reader.string_length_));
        }
    };

    for (;;) {
        const unsigned char* stop = find_string_stop(p_, end_, json_stops_);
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
            return finish_string(string_buffer_, string_length_, false);
        }
        if (c != '\\') return READ_INVALID; // a control byte
        StreamBytes in = {*this};
        BufferText out = {*this};
        int step = decode_escape(in, out);
        if (step != READ_CONTINUE) return step;
    }
}

// A string that lies whole in the block, which is only read.
__attribute__((always_inline)) inline int Reader::finish_string_in_block(const unsigned char* text, std::size_t length) {
    if (is_key()) return finish_name(reinterpret_cast<const char*>(text), length, maps_strings_);
    copy_by_vectors(decoded_, text, length); // the block and decoded_ have room
    return finish_string(reinterpret_cast<char*>(decoded_), length, maps_strings_);
}

// text has room for a NUL after its length bytes: in decoded_, or the byte
// ensured in string_buffer.
__attribute__((always_inline)) inline int Reader::finish_string(char* text, std::size_t length, bool mapped) {
    if (!is_key()) {
        set_value_kind(TYPE_STRING, mapped);
        text[length] = '\0';
        if (!report(text, length)) return READ_STOPPED;
        return value_done();
    }
    return finish_name(text, length, mapped);
}

__attribute__((always_inline)) inline int Reader::finish_name(const char* text, std::size_t length, bool mapped) {
    PathNode& node = nodes_[depth_];
    if (grow_name(node, length + 1, 1) != 0) return READ_NO_MEMORY;
    // Most names are short: one fixed-size copy, which the name buffer and
    // every source (the block with its slack, decoded_ or string_buffer)
    // have room for. The NUL is written after the copy, since a copy that
    // reads a byte just stored waits for it.
    static_assert(MINIMUM_CAPACITY >= 32 && BLOCK_SLACK >= 32, "names are copied 32 bytes at a time");
    if (length < 16) std::memcpy(node.name, text, 16);
    else if (length < 32) std::memcpy(node.name, text, 32);
    else std::memcpy(node.name, text, length);
    node.name[length] = '\0';
    node.name_length = length;
    node.name_mapped = mapped;
    node.path_id = new_path_id();
    name_read();
    // Nearly always the colon comes next: take it here, as the main loop
    // would, and save a round of its dispatch.
    if (p_ < end_ && *p_ == ':') {
        ++p_;
        colon();
        // And the value that follows, at once or after the one space that
        // pretty-printers put there, if it is no container.
        if (p_ < end_ && *p_ == ' ') ++p_;
        if (p_ < end_) {
            unsigned c = *p_;
            if (c == '"') {
                ++p_;
                return READ_NEXT_STRING;
            }
            if (c - '0' < 10 || c == '-') {
                ++p_;
                return number();
            }
            if (c == 'n' || c == 't' || c == 'f') {
                ++p_;
                return literal(static_cast<int>(c));
            }
        }
    }
    return READ_CONTINUE;
}

int Reader::append_to_string(const unsigned char* bytes, std::size_t count) {
    if (count == 0) return 0; // string_buffer_ may not exist yet
    if (grow(string_buffer_, string_capacity_, string_length_, count) != 0) return READ_NO_MEMORY;
    std::memcpy(string_buffer_ + string_length_, bytes, count);
    string_length_ += count;
    return 0;
}

} // namespace jflat
