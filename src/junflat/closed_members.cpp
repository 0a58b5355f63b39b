#include "junflat/closed_members.h"

#include <cstring>

#include "junflat/path_rules.h"

namespace jflat {

bool remember_closed_slow(ClosedMembers& closed, Container& object, std::size_t owner, const char* name,
                          std::size_t length, bool is_array) {
    const Allocator& allocator = *closed.allocator;
    if (!ensure_items(closed.entries, closed.capacity, closed.count + 1, allocator)) return false;
    std::size_t before = closed.bytes_capacity;
    if (!ensure_items(closed.bytes, closed.bytes_capacity, closed.used + length + PATH_SLACK, allocator))
        return false;
    // Words copied past a name are read again only as bytes of later names,
    // which are written first; the rest is zeroed all the same, to be defined.
    std::memset(closed.bytes + before, 0, closed.bytes_capacity - before);
    return remember_closed(closed, object, owner, name, length, is_array);
}

void forget_closed_slow(ClosedMembers& closed, std::size_t owner) {
    while (closed.count && closed.entries[closed.count - 1].owner >= owner) closed.used = closed.entries[--closed.count].offset;
    closed.newest_owner = closed.count ? closed.entries[closed.count - 1].owner : 0;
}

bool names_closed_member(const ClosedMembers& closed, std::size_t owner, const char* name, std::size_t length) {
    for (std::size_t i = closed.count; i-- > 0;) {
        const ClosedMembers::Entry& entry = closed.entries[i];
        // Above the object's own names are those of objects inside it that
        // the record closes; below them, those of the objects around it.
        if (entry.owner > owner) continue;
        if (entry.owner < owner) break;
        const std::size_t known = entry.length;
        if (known >= length || name[known] != (entry.is_array ? '[' : '.')) continue;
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
    allocator.release(allocator.context, closed.entries);
    allocator.release(allocator.context, closed.bytes);
    closed = ClosedMembers{};
    closed.allocator = &allocator;
}

} // namespace jflat
