#include "junflat/declared_children.h"

#include <cstring>

#include "vectors/ahead.h"
#include "vectors/vectors.h"

namespace jflat {

namespace {

// The length of a value: up to the record separator, or n if there is none
// in the n bytes at s. Short values are searched a vector at a time.
inline std::size_t value_end(const char* s, std::size_t n, const ByteStop& record_separator, unsigned char record) {
    std::size_t short_part = n < 16 ? n : 16;
    std::size_t at = find_stop_ahead(s, short_part, record_separator);
    if (at < short_part || short_part == n) return at;
    const void* found = std::memchr(s + 16, record, n - 16);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - s) : n;
}

// An element's step: "[]", or "[" digits "]" with its value. Returns false
// for anything else.
inline bool element_step(const char* s, std::size_t n, bool& numbered, std::uint64_t& index) {
    if (n < 2 || s[0] != '[' || s[n - 1] != ']') return false;
    std::uint64_t value = 0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        unsigned digit = static_cast<unsigned>(s[i] - '0');
        if (digit > 9) return false;
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    numbered = n > 2;
    index = value;
    return true;
}

} // namespace

bool place_declared_children(Unflattener& u, RecordInput& input, unsigned char field_separator,
                             std::uint64_t& line) {
    ContainerStack& stack = u.stack;
    JsonWriter& out = u.out;
    const bool compact = out.compact;
    const bool escaped = out.escaped;
    const unsigned char record_separator = input.separator;
    const EitherByteStop separators(field_separator, record_separator);
    const ByteStop record_end(record_separator);
    // The state the loop moves, kept in locals: the output it stores could
    // otherwise be any of them, to be read again after every store.
    const char* const block = input.block;
    const std::size_t end = input.end;
    std::size_t start = input.start;
    std::size_t depth = stack.depth;
    Container* items = stack.items;
    const char* innermost_path = stack.path;
    std::uint64_t placed = 0;
    bool enough_memory = true;
    while (depth && depth <= SHORT_DEPTH && !out.failed()) {
        const char* p = block + start;
        const std::size_t available = end - start;
        const std::size_t innermost = items[depth - 1].path_length;
        if (available <= innermost) break;
        // The bytes that agree with the innermost path hold no separator;
        // the record belongs to the deepest container whose path and mark
        // they begin with.
        const std::size_t agreed = common_prefix_ahead(innermost_path, p, innermost);
        std::size_t k = depth - 1;
        while (!(items[k].path_length <= agreed && p[items[k].path_length] == (items[k].is_array ? '[' : '.')) && k)
            --k;
        Container& c = items[k];
        const std::size_t at = c.path_length;
        if (!(at <= agreed && p[at] == (c.is_array ? '[' : '.')) || !c.declared) break;
        const std::size_t path_end = agreed + find_stop_ahead(p + agreed, available - agreed, separators);
        if (path_end <= at || path_end + 3 > available || static_cast<unsigned char>(p[path_end]) != field_separator ||
            static_cast<unsigned char>(p[path_end + 2]) != field_separator)
            break;
        const char type = p[path_end + 1];
        const char* value = p + path_end + 3;
        const std::size_t room_for_value = available - path_end - 3;
        const std::size_t value_length = value_end(value, room_for_value, record_end, record_separator);
        if (value_length == room_for_value) break; // not whole in the block
        const char* name = p + at + 1;
        const std::size_t name_length = path_end - at - 1;
        bool numbered = false;
        std::uint64_t index = 0;
        if (c.is_array && (!element_step(p + at, path_end - at, numbered, index) ||
                           (numbered && c.has_index && index < c.last_index)))
            break;
        if (name_length > SHORT_TEXT || value_length > SHORT_TEXT ||
            check_value(type, value, value_length) != RECORD_FINE)
            break;

        // Written in one reservation: the ends of the containers it closes,
        // comma, new line and indentation, each text as six bytes a byte
        // with its quotes and 8 more (OUTPUT_SLACK holds a vector stored
        // past a short one), colon and space.
        const std::size_t closes = depth - 1 - k;
        char* o = out.room(closes * (2 + 2 * SHORT_DEPTH) + 2 + 2 * SHORT_DEPTH + 6 * (name_length + value_length) + 22);
        for (std::size_t d = depth - 1; d > k; --d) {
            const Container& closing = items[d];
            if (closing.has_children && !compact) {
                *o++ = '\n';
                std::memcpy(o, JSON_SPACES, SHORT_INDENT);
                o += 2 * d;
            }
            *o++ = closing.is_array ? ']' : '}';
        }
        o = out.put_prefix(o, !c.has_children, k + 1);
        if (!c.is_array) {
            o = put_quoted(o, name, name_length, escaped);
            if (!o) break; // a bad escape: the general path reports it
            o[0] = ':';
            o[1] = ' ';
            o += compact ? 1 : 2;
        }
        if (type == 's') {
            o = put_quoted(o, value, value_length, escaped);
            if (!o) break;
        } else if (type == 'o' || type == 'a') {
            *o++ = type == 'o' ? '{' : '[';
        } else {
            copy_by_vectors(o, value, value_length);
            o += value_length;
        }

        // The record is placed: only now does the state change.
        if (closes) {
            depth = k + 1;
            forget_names_from(u.names, depth);
        }
        c.has_children = true;
        if (numbered) {
            c.has_index = true;
            c.last_index = index;
        }
        if (type == 'o' || type == 'a') {
            Container opened{};
            opened.path_length = path_end;
            opened.element = NO_ELEMENT;
            opened.is_array = type == 'a';
            opened.declared = true;
            stack.depth = depth;
            // Out of memory, the record leaves no JSON either.
            if (!push_container(stack, opened, p)) {
                enough_memory = false;
                break;
            }
            depth = stack.depth;
            items = stack.items;
            innermost_path = stack.path;
        }
        out.commit(o);
        start += path_end + 3 + value_length + 1;
        ++placed;
    }
    input.start = start;
    stack.depth = depth;
    line += placed;
    return enough_memory;
}

} // namespace jflat
