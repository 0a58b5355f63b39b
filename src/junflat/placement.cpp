// The path rules. A record belongs to the deepest open container C whose
// path, followed by "." (an object) or "[" (an array), begins the record's
// path; every container deeper than C closes first. If a record of its own
// opened C, the rest of the path is one step: an object's member name is
// all of it after the ".", since jflat writes names as they are; an array
// takes "[]" or "[" digits "]". Otherwise the rest is split into steps at
// "." and at "[" digits "]", each step but the last opening a container
// that no record opened, of the kind the next step shows.
//
// Indices only order the elements: they are written in the order they
// come. Without indices, a member name that repeats in an element that no
// record opened (or in the objects of the same kind inside it) ends that
// element, so that records filtered from an array of objects come back as
// one object per element.
#include "junflat/placement.h"

#include "vectors/ahead.h"
#include "vectors/vectors.h"

namespace jflat {

namespace {

constexpr std::size_t NOT_FOUND = SIZE_MAX;

inline char step_mark(const Container& c) { return c.is_array ? '[' : '.'; }

// The length of the step "[" digits "]" at s, or 0 if s does not begin one;
// sets numbered and index (saturating at the largest value) for its digits.
std::size_t index_step(const char* s, std::size_t left, bool& numbered, std::uint64_t& index) {
    if (left < 2 || s[0] != '[') return 0;
    std::size_t i = 1;
    std::uint64_t value = 0;
    for (; i < left && s[i] >= '0' && s[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(s[i] - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    if (i == left || s[i] != ']') return 0;
    numbered = i > 1;
    index = value;
    return i + 1;
}

// The length of the member name at s, when the path is split into steps:
// up to the next "." or the next "[" that begins an index step.
std::size_t name_step(const char* s, std::size_t left) {
    for (std::size_t i = 0; i < left; ++i) {
        if (s[i] == '.') return i;
        bool numbered;
        std::uint64_t index;
        if (s[i] == '[' && index_step(s + i, left - i, numbered, index)) return i;
    }
    return left;
}

// An index must not go back within its array.
bool take_index(Container& array, bool numbered, std::uint64_t index) {
    if (!numbered) return true;
    if (array.has_index && index < array.last_index) return false;
    array.has_index = true;
    array.last_index = index;
    return true;
}

// The comma or new line before a new child of the container at position k.
void open_child(Unflattener& u, std::size_t k) {
    Container& c = u.stack.items[k];
    u.out.child_prefix(!c.has_children, k + 1);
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

// The container a record of type o or a opens, its bracket written.
bool push_declared(Unflattener& u, const Record& r) {
    return push_open(u, r.type == 'a', true, NO_ELEMENT, r, r.path_length);
}

// The record's own value, its place (comma, name) written already.
int write_value(Unflattener& u, const Record& r) {
    switch (r.type) {
    case 's': return u.out.quoted(r.value, r.value_length, "", 0) ? RECORD_FINE : FAULT_BAD_ESCAPE;
    case 'o':
    case 'a':
        u.out.put(r.type == 'a' ? '[' : '{');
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
    if (depth > SHORT_DEPTH || name_length > SHORT_TEXT || value_length > SHORT_TEXT) {
        u.out.child_prefix(first, depth);
        if (named && !u.out.name(name, name_length)) return FAULT_BAD_ESCAPE;
        return write_value(u, r);
    }
    const bool compact = u.out.compact;
    const bool escaped = u.out.escaped;
    // Comma, new line and indentation; each text as six bytes a byte, its
    // quotes and 8 more (OUTPUT_SLACK holds a vector stored past a short
    // one); the colon and space.
    char* o = u.out.room(2 + 2 * depth + 6 * (name_length + value_length) + 2 * 10 + 2);
    o = u.out.put_prefix(o, first, depth);
    if (named) {
        o = put_quoted(o, name, name_length, escaped);
        if (!o) return FAULT_BAD_ESCAPE;
        o[0] = ':';
        o[1] = ' ';
        o += compact ? 1 : 2;
    }
    switch (type) {
    case 's':
        o = put_quoted(o, value, value_length, escaped);
        if (!o) return FAULT_BAD_ESCAPE;
        break;
    case 'o':
    case 'a':
        *o++ = type == 'a' ? '[' : '{';
        u.out.commit(o);
        return push_declared(u, r) ? RECORD_FINE : FAULT_NO_MEMORY;
    default:
        copy_by_vectors(o, value, value_length);
        o += value_length;
    }
    u.out.commit(o);
    return RECORD_FINE;
}

// Closes open containers until keep are left.
void close_to(Unflattener& u, std::size_t keep) {
    ContainerStack& stack = u.stack;
    while (stack.depth > keep) {
        const Container& c = stack.items[--stack.depth];
        u.out.close(c.is_array ? ']' : '}', c.has_children, stack.depth);
    }
    forget_names_from(u.names, keep);
}

// The position of the container the record belongs to, or NOT_FOUND;
// common is how many bytes of the path agree with the innermost one's.
std::size_t find_container(const ContainerStack& stack, const Record& r, std::size_t common) {
    for (std::size_t k = stack.depth; k-- > 0;) {
        const Container& c = stack.items[k];
        if (c.path_length <= common && c.path_length < r.path_length && r.path[c.path_length] == step_mark(c))
            return k;
    }
    return NOT_FOUND;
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
            if (!take_index(x, numbered, index)) return FAULT_OUT_OF_ORDER;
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
                    close_to(u, k + 1);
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
        if (next != '.' && next != '[') return FAULT_DOES_NOT_FIT;
        bool is_array = next == '[';
        std::size_t element = NO_ELEMENT;
        if (!is_array) element = x.is_array ? (unnumbered_element ? k + 1 : NO_ELEMENT) : x.element;
        if (!open_container(u, is_array, false, element, r, end)) return FAULT_NO_MEMORY;
        ++k;
        at = end;
    }
}

// A record with an empty path: the top-level value of a new document.
int place_top_level(Unflattener& u, const Record& r) {
    end_document(u);
    u.started = true;
    int fault = write_value(u, r);
    if (fault == RECORD_FINE && r.type != 'o' && r.type != 'a') u.out.put('\n');
    return fault;
}

// The general case, for a record split already: agreed bytes of its path
// are those of the innermost container's.
int place_split_record(Unflattener& u, const Record& r, std::size_t agreed) {
    if (r.path_length == 0) return place_top_level(u, r);
    ContainerStack& stack = u.stack;
    if (stack.depth == 0) {
        // Only the first document may begin without its top-level record:
        // the path's first byte then tells its kind.
        char first = r.path[0];
        if (u.started || (first != '.' && first != '[')) return FAULT_DOES_NOT_FIT;
        u.started = true;
        if (!open_container(u, first == '[', false, NO_ELEMENT, r, 0)) return FAULT_NO_MEMORY;
        agreed = 0;
    }
    std::size_t k = find_container(stack, r, agreed);
    if (k == NOT_FOUND) return FAULT_DOES_NOT_FIT;
    close_to(u, k + 1);
    Container& c = stack.items[k];
    std::size_t at = c.path_length;
    if (c.declared && !c.is_array) return put_child(u, k, r.path + at + 1, r.path_length - at - 1, true, r);
    if (c.declared) {
        bool numbered = false;
        std::uint64_t index = 0;
        if (index_step(r.path + at, r.path_length - at, numbered, index) == r.path_length - at) {
            if (!take_index(c, numbered, index)) return FAULT_OUT_OF_ORDER;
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
    close_to(u, 0);
    u.out.put('\n');
}

} // namespace jflat
