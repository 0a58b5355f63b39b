/*
 * Keeps names as a stack of entries whose bytes share one buffer, and finds them through hash
 * chains linked by position, so both arrays may move when they grow. remember_name searches first
 * and pushes only what it did not find; pop_name undoes the latest push. Owners must not decrease
 * from one push to the next, since the search stops at the first smaller owner.
 */
#include "junflat/member_names.h"

#include <cstring>

namespace jflat {

namespace {

std::size_t bucket_of(const MemberNames& names, std::uint64_t hash) {
    // The mask needs a power of two: with 64 buckets it is 63, and hash 130 lands in bucket 2.
    return static_cast<std::size_t>(hash) & (names.bucket_count - 1);
}

// Twice the buckets, the chains linked again in the order the entries were
// pushed, so that a later entry stays ahead of an earlier one.
bool grow_buckets(MemberNames& names) {
    std::size_t count = names.bucket_count ? names.bucket_count * 2 : 64;
    std::size_t capacity = names.bucket_count;
    if (!ensure_items(names.heads, capacity, count, *names.allocator)) return false;
    // Drawn only once: entries keep their hashes, and a later key would no longer match them.
    if (names.bucket_count == 0) names.key = random_hash_key();
    names.bucket_count = count;
    std::memset(names.heads, 0, count * sizeof *names.heads);
    for (std::size_t i = 0; i < names.count; ++i) {
        MemberNames::Entry& entry = names.entries[i];
        std::size_t& head = names.heads[bucket_of(names, entry.hash)];
        entry.next = head;
        head = i + 1;
    }
    return true;
}

} // namespace

int remember_name(MemberNames& names, std::size_t owner, const char* name, std::size_t length) {
    if (names.bucket_count == 0 && !grow_buckets(names)) return NAME_NO_MEMORY;
    std::uint64_t hash = keyed_hash(names.key, name, length);
    for (std::size_t at = names.heads[bucket_of(names, hash)]; at;) {
        const MemberNames::Entry& entry = names.entries[at - 1];
        // Entries nearer the head are newer: past the owner's own, none of
        // its names can follow.
        if (entry.owner < owner) break;
        if (entry.owner == owner && entry.hash == hash && entry.length == length &&
            (length == 0 || std::memcmp(names.bytes + entry.offset, name, length) == 0))
            return NAME_SEEN;
        at = entry.next;
    }
    // With 64 names in 64 buckets, a new name doubles the buckets to 128. The mask changes, so the
    // head is looked up afresh below.
    if (names.count >= names.bucket_count && !grow_buckets(names)) return NAME_NO_MEMORY;
    if (!ensure_items(names.entries, names.capacity, names.count + 1, *names.allocator)) return NAME_NO_MEMORY;
    // Tested by subtraction first, so that the sum passed on cannot wrap.
    if (length > SIZE_MAX - names.bytes_used ||
        !ensure_items(names.bytes, names.bytes_capacity, names.bytes_used + length, *names.allocator))
        return NAME_NO_MEMORY;
    if (length) std::memcpy(names.bytes + names.bytes_used, name, length);
    std::size_t& head = names.heads[bucket_of(names, hash)];
    names.entries[names.count] = {hash, names.bytes_used, length, owner, head};
    head = ++names.count;
    names.bytes_used += length;
    return NAME_NEW;
}

void pop_name(MemberNames& names) {
    // The caller must make sure that a name is left: a count of 0 would wrap.
    const MemberNames::Entry& entry = names.entries[--names.count];
    names.heads[bucket_of(names, entry.hash)] = entry.next;
    names.bytes_used = entry.offset;
}

void release_names(MemberNames& names) {
    // Refers to the allocator itself, not to the field, so it outlasts the reset.
    const Allocator& allocator = *names.allocator;
    if (names.entries) allocator.release(allocator.context, names.entries);
    if (names.heads) allocator.release(allocator.context, names.heads);
    if (names.bytes) allocator.release(allocator.context, names.bytes);
    names = MemberNames{};
    names.allocator = &allocator;
}

} // namespace jflat
