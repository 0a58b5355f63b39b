// The general path: any record, step by step, by the path rules of
// path_rules.h, with the faults it can have.
//
// Without indices, a member name that repeats in an element that no record
// opened (or in the objects of the same kind inside it) ends that element,
// so that records filtered from an array of objects come back as one object
// per element.
#include "junflat/placement.h"

#include "junflat/path_rules.h"
#include "vectors/ahead.h"
#include "vectors/vectors.h"

namespace jflat {

namespace {

// An index (its step of step_length bytes at step) must not go back within
// the array at position k. Returns RECORD_FINE or a fault.
int take_index(Unflattener& u, std::size_t k, const char* step, std::size_t step_length, bool numbered,
               std::uint64_t index) {
    int order = exact_index_order(u, k, step, step_length, numbered, index);
    if (order == INDEX_BACK) return FAULT_OUT_OF_ORDER;
    if (order == INDEX_FIRST_OF_PIECE) u.index_before_unknown = false;
    if (numbered && index == LONG_INDEX && !note_long_index(u.long_indices, k, step + 1, step_length - 2))
        return FAULT_NO_MEMORY;
    note_index(u.stack.items[k], numbered, index);
    return RECORD_FINE;
}

// The comma or new line before a new child of the container at position k.
void open_child(Unflattener& u, std::size_t k) {
    Container& c = u.stack.items[k];
    u.out.child_prefix(!c.has_children, k + 1, element_comma(u.lines, k));
    c.has_children = true;
}

bool push_open(Unflattener& u, bool is_array, bool declared, std::size_t element, const Record& r,
               std::size_t path_length) {
    Container c{};
    c.path_length = path_length;
    c.element = element;
    c.is_array = is_array;
    c.declared = declared;
    return push_container(u.stack, c, r.path);
}

bool open_container(Unflattener& u, bool is_array, bool declared, std::size_t element, const Record& r,
                    std::size_t path_length) {
    u.out.put(is_array ? '[' : '{');
    return push_open(u, is_array, declared, element, r, path_length);
}

// The container a record of an object or an array opens, its bracket
// written.
bool push_declared(Unflattener& u, const Record& r) {
    return push_declared(u.stack, r.type == TYPE_ARRAY, r.path, r.path_length);
}

// The record's own value, its place (comma, name) written already.
int write_value(Unflattener& u, const Record& r) {
    switch (r.type) {
    case TYPE_STRING: return u.out.quoted(r.value, r.value_length, "", 0) ? RECORD_FINE : FAULT_BAD_ESCAPE;
    case TYPE_OBJECT:
    case TYPE_ARRAY:
        u.out.put(r.type == TYPE_ARRAY ? '[' : '{');
        return push_declared(u, r) ? RECORD_FINE : FAULT_NO_MEMORY;
    default: u.out.raw(r.value, r.value_length); return RECORD_FINE;
    }
}

// A member (with its name) or an element of the container at position k,
// whose value is the record's: nearly every record of complete records.
// The whole of it goes into one reservation when it is short.
int put_child(Unflattener& u, std::size_t k, const char* name, std::size_t name_length, bool named,
              const Record& r) {
    Container& c = u.stack.items[k];
    const bool first = !c.has_children;
    c.has_children = true;
    const std::size_t depth = k + 1;
    const char type = r.type;
    const char* value = r.value;
    const std::size_t value_length = r.value_length;
    const char comma = element_comma(u.lines, k);
    if (!is_short_child(depth, name_length, value_length)) {
        u.out.child_prefix(first, depth, comma);
        if (named && !u.out.name(name, name_length)) return FAULT_BAD_ESCAPE;
        return write_value(u, r);
    }
    char* o = u.out.room(short_child_room(depth, name_length, value_length));
    o = put_short_child(o, u.out, first, depth, name, name_length, named, type, value, value_length, u.out.compact,
                        u.out.escaped, comma);
    if (!o) return FAULT_BAD_ESCAPE;
    u.out.commit(o);
    if (type == TYPE_OBJECT || type == TYPE_ARRAY) return push_declared(u, r) ? RECORD_FINE : FAULT_NO_MEMORY;
    return RECORD_FINE;
}

// Closes open containers until keep are left: those too deep to be
// indented in one piece one at a time, the rest in one reservation.
// Returns false only if memory ran out.
bool close_to(Unflattener& u, std::size_t keep) {
    ContainerStack& stack = u.stack;
    if (stack.depth <= keep) return true;
    const std::size_t depth = stack.depth;
    std::size_t d = depth;
    for (; d > keep && d > SHORT_DEPTH; --d) {
        const Container& c = stack.items[d - 1];
        u.out.close(c.is_array ? ']' : '}', c.has_children, d - 1);
    }
    if (d > keep) {
        char* o = u.out.room((d - keep) * SHORT_CLOSE_ROOM);
        u.out.commit(put_short_closes(o, stack.items, d, keep, u.out.compact));
    }
    return closed_to(u, keep);
}

// The rest of the path from the container at position k, step by step.
int place_by_steps(Unflattener& u, std::size_t k, const Record& r) {
    const std::size_t n = r.path_length;
    std::size_t at = u.stack.items[k].path_length;
    for (;;) {
        Container& x = u.stack.items[k];
        std::size_t end;
        bool unnumbered_element = false;
        if (x.is_array) {
            bool numbered;
            std::uint64_t index;
            std::size_t step = index_step(r.path + at, n - at, numbered, index);
            if (!step) return FAULT_DOES_NOT_FIT;
            if (int fault = take_index(u, k, r.path + at, step, numbered, index)) return fault;
            open_child(u, k);
            end = at + step;
            unnumbered_element = !numbered;
        } else {
            const char* name = r.path + at + 1;
            std::size_t length = name_step(name, n - at - 1);
            if (x.element != NO_ELEMENT) {
                int seen = remember_name(u.names, k, name, length);
                if (seen == NAME_NO_MEMORY) return FAULT_NO_MEMORY;
                if (seen == NAME_SEEN) {
                    // The element this object is in has ended: the record
                    // begins the next one, from the array.
                    k = x.element - 1;
                    if (!close_to(u, k + 1)) return FAULT_NO_MEMORY;
                    at = u.stack.items[k].path_length;
                    continue;
                }
            }
            open_child(u, k);
            if (!u.out.name(name, length)) return FAULT_BAD_ESCAPE;
            end = at + 1 + length;
        }
        if (end == n) return write_value(u, r);
        char next = r.path[end];
        if (next != MEMBER_STEP && next != INDEX_OPEN) return FAULT_DOES_NOT_FIT;
        bool is_array = next == INDEX_OPEN;
        std::size_t element = NO_ELEMENT;
        if (!is_array) element = x.is_array ? (unnumbered_element ? k + 1 : NO_ELEMENT) : x.element;
        if (!open_container(u, is_array, false, element, r, end)) return FAULT_NO_MEMORY;
        ++k;
        at = end;
    }
}

// Whether the first step of the record's path from the container at
// position k keeps the order: an index within its array, a name past the
// closed members of its object. That is all there is left to find of the
// path once the container search has read every step: the steps after the
// first are in containers that the record opens itself (or, where a
// repeated name ends an element, begin the next element with "[]", of no
// index); and a member that the record closes is none of those that its
// name can go on through, or it would have been the record's container.
// Only records that close deep containers need it: it stays out of the
// code of the others.
__attribute__((noinline)) bool first_step_in_order(const Unflattener& u, std::size_t k, const Record& r) {
    const Container& c = u.stack.items[k];
    const std::size_t at = c.path_length;
    if (!c.is_array) return !c.declared || !names_closed_member_of(u, k, r.path + at + 1, r.path_length - at - 1);
    bool numbered = false;
    std::uint64_t index = 0;
    std::size_t step = index_step(r.path + at, r.path_length - at, numbered, index);
    return exact_index_order(u, k, r.path + at, step, numbered, index) != INDEX_BACK;
}

// A record with an empty path: the top-level value of a new document.
int place_top_level(Unflattener& u, const Record& r) {
    end_document(u);
    u.started = true;
    int fault = write_value(u, r);
    if (fault == RECORD_FINE && r.type != TYPE_OBJECT && r.type != TYPE_ARRAY) u.out.put('\n');
    return fault;
}

// The general case, for a record split already: agreed bytes of its path
// are those of the innermost container's.
int place_split_record(Unflattener& u, const Record& r, std::size_t agreed) {
    // Every record of JSON Lines is in an element.
    if (r.path_length == 0) return u.lines ? FAULT_DOES_NOT_FIT : place_top_level(u, r);
    ContainerStack& stack = u.stack;
    if (stack.depth == 0) {
        // Only the first document may begin without its top-level record:
        // the path's first byte then tells its kind.
        char first = r.path[0];
        if (u.started || (first != MEMBER_STEP && first != INDEX_OPEN)) return FAULT_DOES_NOT_FIT;
        u.started = true;
        if (!open_container(u, first == INDEX_OPEN, false, NO_ELEMENT, r, 0)) return FAULT_NO_MEMORY;
        agreed = 0;
    }
    std::size_t k = fitting_container(stack.items, stack.depth, r.path, r.path_length, agreed);
    if (k == NOT_FOUND) return FAULT_DOES_NOT_FIT;
    // The ends of the containers that the record closes come before its
    // first step. Deeper than the short depths they can outgrow the output
    // block, which cannot take back what has left it: the step's order is
    // checked before them then.
    static_assert(SHORT_DEPTH * SHORT_CLOSE_ROOM < OUTPUT_BLOCK_SIZE,
                  "the ends of containers at short depths stay in the output block");
    if (stack.depth > k + 1) {
        if (stack.depth > SHORT_DEPTH && !first_step_in_order(u, k, r)) return FAULT_OUT_OF_ORDER;
        if (!close_to(u, k + 1)) return FAULT_NO_MEMORY;
    }
    Container& c = stack.items[k];
    std::size_t at = c.path_length;
    if (c.declared && !c.is_array) {
        const char* name = r.path + at + 1;
        const std::size_t name_length = r.path_length - at - 1;
        if (names_closed_member_of(u, k, name, name_length)) return FAULT_OUT_OF_ORDER;
        return put_child(u, k, name, name_length, true, r);
    }
    if (c.declared) {
        bool numbered = false;
        std::uint64_t index = 0;
        if (index_step(r.path + at, r.path_length - at, numbered, index) == r.path_length - at) {
            if (int fault = take_index(u, k, r.path + at, r.path_length - at, numbered, index)) return fault;
            return put_child(u, k, nullptr, 0, false, r);
        }
    }
    return place_by_steps(u, k, r);
}

} // namespace

int place_record(Unflattener& u, const char* bytes, std::size_t length, unsigned char field_separator) {
    // The bytes that agree with the innermost path hold no separator.
    std::size_t agreed = 0;
    if (u.stack.depth) {
        std::size_t innermost = u.stack.items[u.stack.depth - 1].path_length;
        agreed = common_prefix_ahead(u.stack.path, bytes, innermost < length ? innermost : length);
    }
    Record r;
    int fault = split_record(bytes, length, agreed, field_separator, r);
    if (fault != RECORD_FINE) return fault;
    return place_split_record(u, r, agreed);
}

void end_document(Unflattener& u) {
    if (u.stack.depth == 0) return;
    if (u.lines) {
        // The top-level array has no bracket to close: the last line ends.
        close_to(u, 1);
        const bool any = u.stack.items[0].has_children;
        closed_to(u, 0);
        if (any) u.out.put('\n');
        return;
    }
    close_to(u, 0); // no object is left to remember a name
    u.out.put('\n');
}

bool begin_lines(Unflattener& u) {
    u.lines = true;
    u.started = true;
    // The array's path is empty; a vector of it is read all the same.
    static const char no_path[VECTOR_BYTES] = {};
    return push_declared(u.stack, true, no_path, 0);
}

} // namespace jflat
