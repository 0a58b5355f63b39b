// The planner's two scans of a chunk: string states, then the stack.
#include "parallel/chunk_scan.h"

#include "vectors/vectors.h"

namespace jflat {

namespace {

using vectors::ByteVector;

// The first quote or backslash in [p, end), or end.
inline const unsigned char* next_quote_or_backslash(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 16) {
        ByteVector v = ByteVector::load(p);
        vectors::ByteMask m = matched(equal(v, '"') | equal(v, '\\'));
        if (m.any()) return p + m.first();
        p += 16;
    }
    while (p < end && *p != '"' && *p != '\\') ++p;
    return p;
}

// The first byte in [p, end) that matters outside strings: a quote, a
// bracket or brace, a comma; or end.
inline const unsigned char* next_structural(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 16) {
        ByteVector v = ByteVector::load(p);
        // "[" and "{", "]" and "}" differ only in bit 5.
        ByteVector folded = v | ByteVector::splat(0x20);
        vectors::ByteMask m =
            matched((equal(v, '"') | equal(v, ',')) | (equal(folded, '{') | equal(folded, '}')));
        if (m.any()) return p + m.first();
        p += 16;
    }
    while (p < end && *p != '"' && *p != ',' && (*p | 0x20) != '{' && (*p | 0x20) != '}') ++p;
    return p;
}

// One way of reading the chunk's strings: whether it is in a string, and
// the first byte that is no longer escaped.
struct StringTrack {
    bool inside;
    std::size_t escaped_until;
    void see(std::size_t at, unsigned char c) {
        if (at < escaped_until) return;
        if (c == '"') inside = !inside;
        else if (inside) escaped_until = at + 2; // a backslash: the next byte is escaped
    }
    StringState state(std::size_t count) const {
        return !inside ? OUTSIDE_STRING : escaped_until > count ? AFTER_BACKSLASH : INSIDE_STRING;
    }
};

StringTrack track_from(StringState state) {
    return {state != OUTSIDE_STRING, state == AFTER_BACKSLASH ? std::size_t(1) : 0};
}

} // namespace

void string_states_after(const unsigned char* bytes, std::size_t count, StringState after[STRING_STATES]) {
    // The three readings at once: each quote or backslash is looked at once.
    StringTrack tracks[STRING_STATES] = {track_from(OUTSIDE_STRING), track_from(INSIDE_STRING),
                                         track_from(AFTER_BACKSLASH)};
    const unsigned char* end = bytes + count;
    for (const unsigned char* p = bytes;; ++p) {
        p = next_quote_or_backslash(p, end);
        if (p == end) break;
        std::size_t at = static_cast<std::size_t>(p - bytes);
        for (StringTrack& t : tracks) t.see(at, *p);
    }
    for (int i = 0; i < STRING_STATES; ++i) after[i] = tracks[i].state(count);
}

std::size_t scan_structure(const unsigned char* bytes, std::size_t count, std::uint64_t offset, StringState from,
                           bool stop_after_comma, StackChange& change) {
    const unsigned char* const end = bytes + count;
    const unsigned char* p = bytes;
    // A string, or the escaped byte, that the chunk starts in.
    if (from == AFTER_BACKSLASH && p < end) ++p;
    bool inside = from != OUTSIDE_STRING;
    for (;;) {
        if (inside) {
            p = next_quote_or_backslash(p, end);
            if (p == end) break;
            if (*p == '\\') {
                p += 2; // the escaped byte with it
                if (p >= end) break;
                continue;
            }
            inside = false;
            ++p;
            continue;
        }
        p = next_structural(p, end);
        if (p == end) break;
        unsigned char c = *p++;
        if (c == '"') {
            inside = true;
        } else if (c == ',') {
            if (change.opened) ++change.opens[change.opened - 1].commas;
            else ++change.commas;
            if (stop_after_comma) {
                change.stopped_at_comma = true;
                break;
            }
        } else if (c == '[' || c == '{') {
            if (change.opened == MAX_OPEN_CONTAINERS) {
                change.beyond_limits = true;
                break;
            }
            change.opens[change.opened++] = {c == '[' ? TYPE_ARRAY : TYPE_OBJECT,
                                             offset + static_cast<std::uint64_t>(p - 1 - bytes), 0};
        } else if (change.opened) {
            --change.opened;
        } else {
            if (change.closed == MAX_OPEN_CONTAINERS) {
                change.beyond_limits = true;
                break;
            }
            change.closed_commas[change.closed++] = change.commas;
            change.commas = 0;
        }
    }
    return p > end ? count : static_cast<std::size_t>(p - bytes);
}

} // namespace jflat
