#include "junflat/declared_children.h"

#include <cstring>

#include "junflat/path_rules.h"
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

// The loop, for JSON Lines (LINES: the elements of the top-level array
// apart by new lines) or not, so that the test of where a child goes costs
// the records of one document nothing.
template <bool LINES>
bool place_run(Unflattener& u, RecordInput& input, unsigned char field_separator, std::uint64_t& line) {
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
        // The bytes that agree with the innermost path hold no separator.
        const std::size_t agreed = common_prefix_ahead(innermost_path, p, innermost);
        const std::size_t path_end = agreed + find_stop_ahead(p + agreed, available - agreed, separators);
        if (path_end + 3 > available || static_cast<unsigned char>(p[path_end]) != field_separator ||
            static_cast<unsigned char>(p[path_end + 2]) != field_separator)
            break;
        const std::size_t k = find_container(items, depth, p, agreed);
        if (k == NOT_FOUND) break;
        Container& c = items[k];
        const std::size_t at = c.path_length;
        if (path_end <= at || !c.declared) break;
        const char type = p[path_end + 1];
        const char* value = p + path_end + 3;
        const std::size_t room_for_value = available - path_end - 3;
        const std::size_t value_length = value_end(value, room_for_value, record_end, record_separator);
        if (value_length == room_for_value) break; // not whole in the block
        const char* name = p + at + 1;
        const std::size_t name_length = path_end - at - 1;
        // An element's step is one index step, in order; a member's name
        // is the rest, unless it goes on through a member that has closed.
        // The general path reports either fault.
        bool numbered = false;
        std::uint64_t index = 0;
        if (c.is_array ? index_step<true>(p + at, path_end - at, numbered, index) != path_end - at ||
                             !index_in_order(c, numbered, index)
                       : names_closed_member_of(u, k, name, name_length))
            break;
        if (!is_short_text(name_length, value_length) || check_value(type, value, value_length) != RECORD_FINE)
            break;

        // Written in one reservation: the ends of the containers it closes,
        // then the child.
        const std::size_t closes = depth - 1 - k;
        char* o = out.room(closes * SHORT_CLOSE_ROOM + short_child_room(SHORT_DEPTH, name_length, value_length));
        o = put_short_closes(o, items, depth, k + 1, compact);
        o = put_short_child(o, out, !c.has_children, k + 1, name, name_length, !c.is_array, type, value,
                            value_length, compact, escaped, element_comma(LINES, k));
        if (!o) break; // a bad escape: the general path reports it

        // The record is placed: only now does the state change.
        if (closes) {
            depth = k + 1;
            if (!closed_to(u, depth)) {
                enough_memory = false;
                break;
            }
        }
        note_child(c, numbered, index);
        if (type == TYPE_OBJECT || type == TYPE_ARRAY) {
            stack.depth = depth;
            // Out of memory, the record leaves no JSON either.
            if (!push_declared(stack, type == TYPE_ARRAY, p, path_end)) {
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

} // namespace

bool place_declared_children(Unflattener& u, RecordInput& input, unsigned char field_separator,
                             std::uint64_t& line) {
    return u.lines ? place_run<true>(u, input, field_separator, line)
                   : place_run<false>(u, input, field_separator, line);
}

} // namespace jflat
