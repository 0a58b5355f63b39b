// The names of the members of the top-level object that were objects or
// arrays and have closed, when its own record opened it.
//
// Such an object takes the rest of a record's path as one member name. A
// record that was meant to go on through one of its closed members (one
// added at the end of the records, say) would so become a member named
// after its whole path; with the names remembered, it is told apart and
// refused as out of order. Memory is bounded: the objects of the first
// CLOSED_MEMBER_LEVELS levels (one: the top-level object alone) remember the
// names of their first CLOSED_NAMES_PER_OBJECT such members,
// CLOSED_NAME_BYTES bytes of names in all. Deeper objects, where nearly all
// records go, remember none, and their records cost one comparison: a
// second level (the values in the top-level value) would cost dictionaries
// of objects there one and a half per cent more instructions.
//
// A container closes only after every container inside it has, so the
// names form a stack: those of an object lie above those of the objects
// around it, and go when it closes.
#ifndef JFLAT_JUNFLAT_CLOSED_MEMBERS_H
#define JFLAT_JUNFLAT_CLOSED_MEMBERS_H

#include <cstddef>
#include <cstdint>

#include "vectors/vectors.h"
#include "common/allocator.h"
#include "jflat/record_format.h"

namespace jflat {

constexpr std::size_t CLOSED_MEMBER_LEVELS = 1;
constexpr std::size_t CLOSED_NAMES_PER_OBJECT = 64;
constexpr std::size_t CLOSED_NAMES_IN_ALL = CLOSED_MEMBER_LEVELS * CLOSED_NAMES_PER_OBJECT;
// Names are copied a vector at a time: the bytes hold this many past them.
constexpr std::size_t CLOSED_NAME_SLACK = VECTOR_BYTES;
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
    char* bytes = nullptr; // CLOSED_NAME_BYTES and CLOSED_NAME_SLACK
    std::size_t used = 0;
    // For each object of the first levels, by stack position: for each
    // member that was an object or an array and has closed, a bit for the
    // first byte (of its name, or the mark after an empty one) and one for
    // the length of its name; and how many of those names are remembered.
    std::uint64_t first_bytes[CLOSED_MEMBER_LEVELS] = {};
    std::uint64_t lengths[CLOSED_MEMBER_LEVELS] = {};
    std::size_t remembered[CLOSED_MEMBER_LEVELS] = {};
};

// The bit of a byte in ClosedMembers::first_bytes.
inline std::uint64_t first_byte_bit(char byte) {
    return std::uint64_t(1) << (static_cast<unsigned char>(byte) & 63);
}

// The bit of a name's length in ClosedMembers::lengths: lengths of 63
// and more share the last.
inline std::uint64_t length_bit(std::size_t length) { return std::uint64_t(1) << (length < 63 ? length : 63); }

// The bits of ClosedMembers::lengths for names shorter than length.
inline std::uint64_t length_bits_below(std::size_t length) {
    return length < 64 ? (std::uint64_t(1) << length) - 1 : ~std::uint64_t(0);
}

// The blocks for every name within the bounds, at the first one.
bool allocate_closed(ClosedMembers& closed);

// The member name (length bytes at name, readable for a vector past them)
// of a container of the object at stack position owner (below
// CLOSED_MEMBER_LEVELS) has closed: remembers it within the bounds. Returns
// false only if memory ran out.
inline bool remember_closed(ClosedMembers& closed, std::size_t owner, const char* name, std::size_t length,
                            bool is_array) {
    // Where a record's rest of path would go on through it, the byte that
    // begins the rest.
    closed.first_bytes[owner] |= first_byte_bit(length ? name[0] : is_array ? INDEX_OPEN : MEMBER_STEP);
    closed.lengths[owner] |= length_bit(length);
    if (closed.remembered[owner] == CLOSED_NAMES_PER_OBJECT || length > CLOSED_NAME_BYTES - closed.used) return true;
    if (!closed.bytes && !allocate_closed(closed)) return false;
    copy_by_vectors(closed.bytes + closed.used, name, length);
    closed.entries[closed.count++] = {static_cast<std::uint32_t>(closed.used), static_cast<std::uint32_t>(length),
                                      owner, is_array};
    closed.used += length;
    ++closed.remembered[owner];
    return true;
}

void forget_closed_slow(ClosedMembers& closed, std::size_t owner);

// Forgets the names of the objects at stack positions from owner on: none
// but of the first levels has any.
inline void forget_closed_from(ClosedMembers& closed, std::size_t owner) {
    if (owner < CLOSED_MEMBER_LEVELS) forget_closed_slow(closed, owner);
}

// Whether the member name (length bytes at name) that a record gives the
// object at stack position owner begins with the name of one of its closed
// members, remembered, and goes on as a path through it would: "." and
// anything for an object, steps from an array for an array.
bool names_closed_member(const ClosedMembers& closed, std::size_t owner, const char* name, std::size_t length);

// The same, first by the tests that nearly every name fails: whether the
// object is one that remembers names, whether a closed member's name begins
// with the same byte, and whether a "." or "[" stands where one of their
// lengths would end it.
inline bool may_name_closed_member(const ClosedMembers& closed, std::size_t owner, const char* name,
                                   std::size_t length) {
    if (owner >= CLOSED_MEMBER_LEVELS || !(closed.first_bytes[owner] & first_byte_bit(name[0]))) return false;
    for (std::uint64_t ends = closed.lengths[owner] & length_bits_below(length); ends; ends &= ends - 1) {
        std::size_t at = static_cast<std::size_t>(__builtin_ctzll(ends));
        if (at == 63 || name[at] == MEMBER_STEP || name[at] == INDEX_OPEN) return names_closed_member(closed, owner, name, length);
    }
    return false;
}

void release_closed(ClosedMembers& closed);

} // namespace jflat

#endif
