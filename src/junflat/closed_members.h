// The names of the members of an open object that were objects or arrays
// and have closed, for the objects that their own records opened.
//
// Such an object takes the rest of a record's path as one member name. A
// record that was meant to go on through one of its closed members (one
// added at the end of the records, say) would so become a member named
// after its whole path; with the names remembered, it is told apart and
// refused as out of order. Memory is bounded: the first
// CLOSED_NAMES_PER_OBJECT such members of each object are remembered, as
// long as CLOSED_NAMES_IN_ALL names and CLOSED_NAME_BYTES bytes of names in
// all are not reached.
//
// A container closes only after every container inside it has, so the
// names form a stack: those of an object lie above those of the objects
// around it, and go when it closes.
#ifndef JFLAT_JUNFLAT_CLOSED_MEMBERS_H
#define JFLAT_JUNFLAT_CLOSED_MEMBERS_H

#include <cstddef>
#include <cstdint>

#include "junflat/container_stack.h"
#include "common/allocator.h"

namespace jflat {

constexpr std::size_t CLOSED_NAMES_PER_OBJECT = 64;
constexpr std::size_t CLOSED_NAMES_IN_ALL = 4096;
constexpr std::size_t CLOSED_NAME_BYTES = 65536;

struct ClosedMembers {
    struct Entry {
        std::uint32_t offset; // of the name in bytes
        std::uint32_t length;
        std::size_t owner; // stack position of the object
        bool is_array;
    };
    const Allocator* allocator = nullptr;
    Entry* entries = nullptr; // CLOSED_NAMES_IN_ALL of them
    std::size_t count = 0;
    char* bytes = nullptr; // CLOSED_NAME_BYTES, and PATH_SLACK for copies by words
    std::size_t used = 0;
    // The owner of the newest name, 0 when there is none (names of the
    // top-level object go only with it): names are to be forgotten at
    // nearly every close, and so there is one test for whether any are.
    std::size_t newest_owner = 0;
};

// The bit of a byte in Container::closed_first.
inline std::uint64_t first_byte_bit(char byte) {
    return std::uint64_t(1) << (static_cast<unsigned char>(byte) & 63);
}

// The bit of a name's length in Container::closed_lengths: lengths of 63
// and more share the last.
inline std::uint64_t length_bit(std::size_t length) { return std::uint64_t(1) << (length < 63 ? length : 63); }

// The bits of Container::closed_lengths for names shorter than length.
inline std::uint64_t length_bits_below(std::size_t length) {
    return length < 64 ? (std::uint64_t(1) << length) - 1 : ~std::uint64_t(0);
}

// The blocks for every name within the bounds, at the first one.
bool allocate_closed(ClosedMembers& closed);

// The member name (length bytes at name, readable for 8 bytes past them)
// of a container of the object at stack position owner has closed:
// remembers it within the bounds. Returns false only if memory ran out.
inline bool remember_closed(ClosedMembers& closed, Container& object, std::size_t owner, const char* name,
                            std::size_t length, bool is_array) {
    // Where a record's rest of path would go on through it, the byte that
    // begins the rest.
    object.closed_first |= first_byte_bit(length ? name[0] : is_array ? '[' : '.');
    object.closed_lengths |= length_bit(length);
    if (object.closed_count == CLOSED_NAMES_PER_OBJECT || closed.count == CLOSED_NAMES_IN_ALL ||
        length > CLOSED_NAME_BYTES - closed.used)
        return true;
    if (!closed.bytes && !allocate_closed(closed)) return false;
    copy_ahead(closed.bytes + closed.used, name, length);
    closed.entries[closed.count++] = {static_cast<std::uint32_t>(closed.used), static_cast<std::uint32_t>(length),
                                      owner, is_array};
    closed.newest_owner = owner;
    closed.used += length;
    ++object.closed_count;
    return true;
}

void forget_closed_slow(ClosedMembers& closed, std::size_t owner);

// Forgets the names of the objects at stack positions from owner on.
inline void forget_closed_from(ClosedMembers& closed, std::size_t owner) {
    if (closed.newest_owner >= owner) forget_closed_slow(closed, owner);
}

// Whether the member name (length bytes at name) that a record gives the
// object at stack position owner begins with the name of one of its closed
// members, remembered, and goes on as a path through it would: "." and
// anything for an object, steps from an array for an array.
bool names_closed_member(const ClosedMembers& closed, std::size_t owner, const char* name, std::size_t length);

// The same, first by the tests that nearly every name fails: whether a
// closed member's name begins with the same byte, and whether a "." or "["
// stands where one of their lengths would end it.
inline bool may_name_closed_member(const ClosedMembers& closed, const Container& object, std::size_t owner,
                                   const char* name, std::size_t length) {
    if (!(object.closed_first & first_byte_bit(name[0]))) return false;
    for (std::uint64_t ends = object.closed_lengths & length_bits_below(length); ends; ends &= ends - 1) {
        std::size_t at = static_cast<std::size_t>(__builtin_ctzll(ends));
        if (at == 63 || name[at] == '.' || name[at] == '[') return names_closed_member(closed, owner, name, length);
    }
    return false;
}

void release_closed(ClosedMembers& closed);

} // namespace jflat

#endif
