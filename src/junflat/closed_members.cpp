#include "junflat/closed_members.h"

#include <cstring>

#include "junflat/path_rules.h"


namespace jflat {

bool allocate_closed(ClosedMembers& closed) {
    const Allocator& allocator = *closed.allocator;
    void* entries = allocator.reallocate(allocator.context, nullptr, CLOSED_NAMES_IN_ALL * sizeof(ClosedMembers::Entry));
    if (!entries) return false;
    void* bytes = allocator.reallocate(allocator.context, nullptr, CLOSED_NAME_BYTES + CLOSED_NAME_SLACK);
    if (!bytes) {
        allocator.release(allocator.context, entries);
        return false;
    }
    closed.entries = static_cast<ClosedMembers::Entry*>(entries);
    closed.bytes = static_cast<char*>(bytes);
    return true;
}

void forget_closed_slow(ClosedMembers& closed, std::size_t owner) {
    while (closed.count && closed.entries[closed.count - 1].owner >= owner) closed.used = closed.entries[--closed.count].offset;
    for (std::size_t k = owner; k < CLOSED_MEMBER_LEVELS; ++k) {
        closed.first_bytes[k] = 0;
        closed.lengths[k] = 0;
        closed.remembered[k] = 0;
    }
}

bool names_closed_member(const ClosedMembers& closed, std::size_t owner, const char* name, std::size_t length) {
    for (std::size_t i = closed.count; i-- > 0;) {
        const ClosedMembers::Entry& entry = closed.entries[i];
        // Above the object's own names are those of objects inside it that
        // the record closes; below them, those of the objects around it.
        if (entry.owner > owner) continue;
        if (entry.owner < owner) break;
        const std::size_t known = entry.length;
        if (known >= length || name[known] != (entry.is_array ? INDEX_OPEN : MEMBER_STEP)) continue;
        if (known && std::memcmp(closed.bytes + entry.offset, name, known) != 0) continue;
        // The member was opened by a record of its own, as every member of
        // such an object is: an object takes any name after its ".", an
        // array needs steps.
        if (!entry.is_array || reads_as_steps(true, name + known, length - known)) return true;
    }
    return false;
}

void release_closed(ClosedMembers& closed) {
    const Allocator& allocator = *closed.allocator;
    if (closed.entries) allocator.release(allocator.context, closed.entries);
    if (closed.bytes) allocator.release(allocator.context, closed.bytes);
    closed = ClosedMembers{};
    closed.allocator = &allocator;
}

} // namespace jflat
