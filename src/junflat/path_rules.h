// The path rules, written once. The general path (placement.cpp) and the
// loop for complete records (declared_children.cpp) both place records by
// these functions: the container search, the steps and the order of
// indices, the JSON of a child and of the ends of containers, and the
// stack's state after each, so that the two cannot come to disagree.
//
// A record belongs to the deepest open container C whose path, followed by
// "." (an object) or "[" (an array), begins the record's path, and whose
// steps the rest of the path reads as; every container deeper than C closes
// first. If a record of its own opened C, the rest of the path is one step:
// an object's member name is all of it after the ".", since jflat writes
// names as they are; an array takes "[]" or "[" digits "]". Otherwise the
// rest is split into steps at "." and at "[" digits "]", each step but the
// last opening a container that no record opened, of the kind the next step
// shows. Indices must not go back within an array, and a member name must
// not go on as a path through a member that has closed (closed_members.h):
// either is a record out of order.
#ifndef JFLAT_JUNFLAT_PATH_RULES_H
#define JFLAT_JUNFLAT_PATH_RULES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "junflat/long_indices.h"
#include "junflat/placement.h"
#include "vectors/vectors.h"

namespace jflat {

constexpr std::size_t NOT_FOUND = SIZE_MAX;

// The byte that follows a container's path in the paths of its children.
inline char step_mark(const Container& c) { return c.is_array ? INDEX_OPEN : MEMBER_STEP; }

// ---------------------------------------------------------------- steps

// The length of the step "[" digits "]" (or "[]") at s, or 0 if s does not
// begin one; sets numbered and index for its digits: the value, or
// LONG_INDEX past LONG_INDEX_DIGITS significant digits (long_indices.h).
// With SHORT_ONLY, a step of more digits than that is none, for the loop
// of complete records to leave to the general path. Inlined at every
// caller: the profile-guided build would otherwise call a copy out of line
// from the paths its training does not run (records of containers without
// records of their own), and those would take a few per cent more
// instructions.
template <bool SHORT_ONLY = false>
__attribute__((always_inline)) inline std::size_t index_step(const char* s, std::size_t left, bool& numbered,
                                                             std::uint64_t& index) {
    if (left < 2 || s[0] != INDEX_OPEN) return 0;
    std::size_t i = 1;
    std::uint64_t value = 0;
    for (; i < left; ++i) {
        unsigned digit = static_cast<unsigned>(s[i] - '0');
        if (digit > 9) break;
        if (i > LONG_INDEX_DIGITS) return SHORT_ONLY ? 0 : long_index_step(s, left, numbered, index);
        value = value * 10 + digit;
    }
    if (i == left || s[i] != INDEX_CLOSE) return 0;
    numbered = i > 1;
    index = value;
    return i + 1;
}

// The length of the member name at s, when a path is split into steps: up
// to the next "." or the next "[" that begins an index step.
inline std::size_t name_step(const char* s, std::size_t left) {
    for (std::size_t i = 0; i < left; ++i) {
        if (s[i] == MEMBER_STEP) return i;
        bool numbered;
        std::uint64_t index;
        if (s[i] == INDEX_OPEN && index_step(s + i, left - i, numbered, index)) return i;
    }
    return left;
}

// Whether the rest of a path, from the mark of a container of the given
// kind that no record opened, reads as steps: from an array an index step,
// from an object "." and a name; each step ended by the end of the path, or
// by the mark of the next step.
inline bool reads_as_steps(bool is_array, const char* s, std::size_t left) {
    for (;;) {
        std::size_t step;
        if (is_array) {
            bool numbered;
            std::uint64_t index;
            step = index_step(s, left, numbered, index);
            if (!step) return false;
        } else {
            step = 1 + name_step(s + 1, left - 1);
        }
        if (step == left) return true;
        s += step;
        left -= step;
        if (*s != MEMBER_STEP && *s != INDEX_OPEN) return false;
        is_array = *s == INDEX_OPEN;
    }
}

// Whether the rest of a path, from the container's mark on, fits the
// container: one step of any name for an object that its own record opened,
// and steps otherwise (for an array of its own record, one index step is
// the usual case of them).
inline bool rest_fits(const Container& c, const char* rest, std::size_t left) {
    return (c.declared && !c.is_array) || reads_as_steps(c.is_array, rest, left);
}

// ---------------------------------------------------------------- the search

// Container search: the deepest of the containers at positions below
// `below` whose path, followed by its mark, begins the record's path;
// NOT_FOUND if none. agreed bytes of the record's path are those of the
// innermost container's, so that a container's path need not be compared
// again; the path must be readable at agreed. (A container's path may be
// all of the record's, when the byte after it, the field separator, is its
// mark: callers take such a container as no fit.)
inline std::size_t find_container(const Container* items, std::size_t below, const char* path, std::size_t agreed) {
    for (std::size_t k = below; k-- > 0;) {
        const Container& c = items[k];
        if (c.path_length <= agreed && path[c.path_length] == step_mark(c)) return k;
    }
    return NOT_FOUND;
}

// The container the record belongs to: the deepest that find_container
// gives whose steps the rest of the path reads as. When the rest fits no
// step of the deepest, the containers above it are tried in turn, so that a
// member name holding "." or "[" that cannot read as a path from an open
// container inside its object still reaches that object.
inline std::size_t fitting_container(const Container* items, std::size_t depth, const char* path,
                                     std::size_t path_length, std::size_t agreed) {
    for (std::size_t k = find_container(items, depth, path, agreed); k != NOT_FOUND;
         k = find_container(items, k, path, agreed)) {
        const std::size_t at = items[k].path_length;
        if (at < path_length && rest_fits(items[k], path + at, path_length - at)) return k;
    }
    return NOT_FOUND;
}

// ---------------------------------------------------------------- order

// Indices only order the elements: an index must not go back within its
// array. Two long indices are told apart by their digits, which the
// general path looks at (exact_index_order).
inline bool index_in_order(const Container& array, bool numbered, std::uint64_t index) {
    return !numbered || !array.has_index || index >= array.last_index;
}

// The index of an element of the array, when it has one, for the order
// check of the next.
inline void note_index(Container& array, bool numbered, std::uint64_t index) {
    if (numbered) {
        array.has_index = true;
        array.last_index = index;
    }
}

enum IndexOrder : int {
    INDEX_BACK,     // the index goes back
    INDEX_IN_ORDER,
    // The first index of the elements of JSON Lines in a piece of them
    // read apart (Unflattener::index_before_unknown): whether it is in
    // order is for the reading of the pieces to find.
    INDEX_FIRST_OF_PIECE,
};

// index_in_order for the array at position k, whose element's index step
// of step_length bytes is at step, exact for long indices too: an
// IndexOrder.
inline int exact_index_order(const Unflattener& u, std::size_t k, const char* step, std::size_t step_length,
                             bool numbered, std::uint64_t index) {
    const Container& array = u.stack.items[k];
    // Before the first index of a piece the array holds LONG_INDEX with no
    // digits, which every index fails or equals.
    if (!index_in_order(array, numbered, index))
        return k == 0 && u.index_before_unknown ? INDEX_FIRST_OF_PIECE : INDEX_BACK;
    if (!numbered || !array.has_index || index != LONG_INDEX || array.last_index != LONG_INDEX) return INDEX_IN_ORDER;
    if (k == 0 && u.index_before_unknown) return INDEX_FIRST_OF_PIECE;
    return long_index_in_order(u.long_indices, k, step + 1, step_length - 2) ? INDEX_IN_ORDER : INDEX_BACK;
}

// A member or an element of c has been written, with its index if it had
// one.
inline void note_child(Container& c, bool numbered, std::uint64_t index) {
    c.has_children = true;
    note_index(c, numbered, index);
}

// ---------------------------------------------------------------- writing a child

// What comes between two children of the container at position k: a
// comma, or a new line between the elements of JSON Lines.
inline char element_comma(bool lines, std::size_t k) { return lines && k == 0 ? '\n' : ','; }

// The bytes that put_short_child may store for a child at depth.
inline std::size_t short_child_room(std::size_t depth, std::size_t name_length, std::size_t value_length) {
    // Comma, new line and indentation; each text as six bytes a byte, its
    // quotes and 8 more (OUTPUT_SLACK holds a vector stored past a short
    // one); the colon and space.
    return 2 + 2 * depth + 6 * (name_length + value_length) + 2 * 10 + 2;
}

// Whether a name and a value are short enough for put_short_child.
inline bool is_short_text(std::size_t name_length, std::size_t value_length) {
    return name_length <= SHORT_TEXT && value_length <= SHORT_TEXT;
}

// Whether a child is written in one reservation by put_short_child.
inline bool is_short_child(std::size_t depth, std::size_t name_length, std::size_t value_length) {
    return depth <= SHORT_DEPTH && is_short_text(name_length, value_length);
}

// Writing a child: a member (with its name, when named) or an element at
// depth, whose value is the record's, at o: comma, new line and
// indentation, the name and its colon, and the value as its type writes it
// (an object or array its opening bracket). compact and escaped are the
// writer's, comma what comes between children (element_comma). Returns the
// end, or nullptr at a bad escape.
inline char* put_short_child(char* o, const JsonWriter& out, bool first, std::size_t depth, const char* name,
                             std::size_t name_length, bool named, char type, const char* value,
                             std::size_t value_length, bool compact, bool escaped, char comma = ',') {
    o = out.put_prefix(o, first, depth, comma);
    if (named) {
        o = put_quoted(o, name, name_length, escaped);
        if (!o) return nullptr;
        o[0] = ':';
        o[1] = ' ';
        o += compact ? 1 : 2;
    }
    if (type == TYPE_STRING) return put_quoted(o, value, value_length, escaped);
    if (type == TYPE_OBJECT || type == TYPE_ARRAY) {
        *o = type == TYPE_OBJECT ? '{' : '[';
        return o + 1;
    }
    copy_by_vectors(o, value, value_length);
    return o + value_length;
}

// The container that a record of an object or an array opens, at the
// record's path.
inline bool push_declared(ContainerStack& stack, bool is_array, const char* path, std::size_t path_length) {
    Container opened{};
    opened.path_length = path_length;
    opened.element = NO_ELEMENT;
    opened.is_array = is_array;
    opened.declared = true;
    return push_container(stack, opened, path);
}

// ---------------------------------------------------------------- closing

// The bytes that put_short_closes may store for one container.
constexpr std::size_t SHORT_CLOSE_ROOM = 2 + 2 * SHORT_DEPTH;

// Closing: the ends of the open containers at positions from depth - 1
// down to keep, all at short depths, at o: each on a line of its own
// unless it is empty or the output compact. Returns the end.
inline char* put_short_closes(char* o, const Container* items, std::size_t depth, std::size_t keep, bool compact) {
    for (std::size_t d = depth; d-- > keep;) {
        const Container& closing = items[d];
        if (closing.has_children && !compact) {
            *o++ = '\n';
            std::memcpy(o, JSON_SPACES, SHORT_INDENT);
            o += 2 * d;
        }
        *o++ = closing.is_array ? ']' : '}';
    }
    return o;
}

// The closed members of the objects of the first levels, after the
// containers from position keep on (keep at most CLOSED_MEMBER_LEVELS)
// have closed: those of the closed objects go, and the object left
// innermost, if it remembers names, remembers the one of its member that
// closed. Returns false only if memory ran out.
inline bool note_closed_member(Unflattener& u, std::size_t keep) {
    forget_closed_from(u.closed, keep);
    if (keep == 0) return true;
    const ContainerStack& stack = u.stack;
    const Container& object = stack.items[keep - 1];
    if (object.is_array || !object.declared) return true;
    const Container& member = stack.items[keep];
    return remember_closed(u.closed, keep - 1, stack.path + object.path_length + 1,
                           member.path_length - object.path_length - 1, member.is_array);
}

// The containers from position keep on (at least one) have closed, their
// ends written: what the stack and the member names keep of them goes, and
// the closed members of the first levels are noted. Returns false only if
// memory ran out.
inline bool closed_to(Unflattener& u, std::size_t keep) {
    u.stack.depth = keep;
    forget_names_from(u.names, keep);
    // Nearly every container closes deeper, where nothing is remembered.
    return keep > CLOSED_MEMBER_LEVELS || note_closed_member(u, keep);
}

// Whether a member name that the object at position k, opened by its own
// record, would take names one of its closed members and goes on as a path
// through it: the record comes after that member closed, out of order.
inline bool names_closed_member_of(const Unflattener& u, std::size_t k, const char* name, std::size_t length) {
    return may_name_closed_member(u.closed, k, name, length);
}

} // namespace jflat

#endif
