// The member names seen in the open objects where a repeated name starts a
// new array element (objects that no record of their own opened, inside an
// element written "[]": see placement.cpp).
//
// Only the innermost such objects ever take names, so the names form a
// stack: those of an object are pushed after those of the objects around
// it and popped when it closes. A hash chain per bucket finds a name; as an
// entry is always popped before any entry pushed before it, the entry
// popped is always the head of its chain.
//
// The names come from the input, so the hash is keyed (keyed_hash.h), with
// a key drawn when the first name is remembered: records cannot be made to
// fill one chain, and the time stays linear in the names. Only the order
// within a chain depends on the key, never what is found.
#ifndef JFLAT_JUNFLAT_MEMBER_NAMES_H
#define JFLAT_JUNFLAT_MEMBER_NAMES_H

#include <cstddef>
#include <cstdint>

#include "common/allocator.h"
#include "junflat/keyed_hash.h"

namespace jflat {

struct MemberNames {
    struct Entry {
        std::uint64_t hash;
        std::size_t offset; // of the name in bytes
        std::size_t length;
        std::size_t owner;  // stack position of the object
        std::size_t next;   // the entry after it in its chain, plus one; 0 ends the chain
    };
    const Allocator* allocator = nullptr;
    Entry* entries = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    std::size_t* heads = nullptr; // per bucket: its first entry plus one, or 0
    std::size_t bucket_count = 0; // a power of two, or 0 before the first name
    HashKey key = {0, 0};         // drawn with the first buckets
    char* bytes = nullptr;
    std::size_t bytes_used = 0;
    std::size_t bytes_capacity = 0;
};

enum NameResult : int {
    NAME_NEW,       // remembered now
    NAME_SEEN,      // the object already had it
    NAME_NO_MEMORY, // not remembered
};

// Whether the object at stack position owner already has the name; if not,
// remembers it. Names are compared as bytes.
int remember_name(MemberNames& names, std::size_t owner, const char* name, std::size_t length);

void release_names(MemberNames& names);

// Forgets the newest name.
void pop_name(MemberNames& names);

// Forgets the names of the objects at stack positions from owner on.
inline void forget_names_from(MemberNames& names, std::size_t owner) {
    while (names.count && names.entries[names.count - 1].owner >= owner) pop_name(names);
}

} // namespace jflat

#endif
