// What passes between the reader and the handler it calls: the node stack
// and the ValueHandler contract, and three promises beyond it that the
// reader keeps so that the record writer can do less per record, with the
// sizes they rest on.
//
// Neither side owns this file. The reader keeps these promises and the
// record writer relies on them; each is stated once here, with one name,
// next to the checks that keep it true, so that a change to any of them is
// seen as a change to both sides.
#ifndef JFLAT_HANDOFF_H
#define JFLAT_HANDOFF_H

#include <cstddef>
#include <cstdint>

#include "common/allocator.h"
#include "jflat/record_format.h"
#include "vectors/vectors.h"

namespace jflat {

// ---------------------------------------------------------------- the contract

// 63 open containers at most, plus the node of the value being read; and
// in a reading of lines, before them, the node of the line's element step,
// which is none of the 63.
constexpr std::size_t MAX_OPEN_CONTAINERS = 63;
constexpr std::size_t MAX_NODES = MAX_OPEN_CONTAINERS + 2;

// One level of the path.
struct PathNode {
    int type;                  // a NodeType letter (jflat/record_format.h)
    char* name;                // NUL-terminated member name; empty for array elements and the root
    std::size_t name_capacity; // managed by ensure_capacity
    std::uint64_t index;       // for a container: position of the element being read
    std::size_t name_length;   // bytes of name before its NUL
    // What the reader promises beyond the handler contract (below):
    std::uint64_t path_id; // stands for the names and kinds of the path down to here
    bool name_mapped;      // name is in the byte map's form; set with the name
    bool value_mapped;     // on the value's own node: the value is; set with each value
};

// Called once per value with the context given to read_json, the node
// stack, the number of nodes on the value's path (node n-1 is the value's
// own node, n at most MAX_NODES), and the value's bytes (NUL-terminated;
// length excludes the NUL). Returns true to go on, false to stop the
// reading at once. The handler must not keep the node array or the value
// pointer after it returns. What a handler may rely on beyond this follows.
using ValueHandler = bool (*)(void* context, const PathNode* nodes, std::size_t n, const char* value,
                              std::size_t length);

// ---------------------------------------------------------------- readable ahead
//
// Every name and value the reader hands over can be read for at least
// READABLE_AHEAD bytes from its start, however short it is, so that a
// handler may load a short text as one vector. Texts reported as read
// (numbers, literals and containers' empty values) and texts the reader has
// put through the handler's byte map (below) can be read up to
// readable_in_whole_vectors(length) bytes. Bytes past the NUL are
// unspecified.

constexpr std::size_t READABLE_AHEAD = 16;

// How far a text of length bytes that may be read by whole vectors can be
// read from its start.
constexpr std::size_t readable_in_whole_vectors(std::size_t length) {
    std::size_t whole = (length + READABLE_AHEAD - 1) / READABLE_AHEAD * READABLE_AHEAD;
    return whole > READABLE_AHEAD ? whole : READABLE_AHEAD;
}

// The size of a buffer that holds texts of up to longest bytes, with their
// NUL, readable by whole vectors. The reader's fixed buffers that it hands
// texts from (numbers, and strings decoded from one block of input) are
// declared with it; the fixed texts ("true", "false", "null" and the empty
// text) are arrays of READABLE_AHEAD bytes.
constexpr std::size_t readable_buffer_size(std::size_t longest) {
    return readable_in_whole_vectors(longest + 1);
}

// Names and strings too long for one block of input live in buffers grown
// by ensure_capacity (common/allocator.h), which always hold more than the
// text and its NUL: so a MINIMUM_CAPACITY that is a multiple of
// READABLE_AHEAD covers the text read by whole vectors.

// A handler loads a short text as one vector of the vector layer.
static_assert(READABLE_AHEAD >= VECTOR_BYTES, "a short text must hold one whole vector");
static_assert(MINIMUM_CAPACITY >= READABLE_AHEAD && MINIMUM_CAPACITY % READABLE_AHEAD == 0,
              "buffers grown by ensure_capacity must be readable by whole vectors");

// ---------------------------------------------------------------- byte map
//
// A handler that would rewrite every byte of the names and string values
// anyway (the record writer sanitises them) may hand read_json a ByteMap:
// each decoded byte b then becomes the length[b] bytes at bytes[b], and the
// reader writes names and string values straight in that form as it
// decodes them, instead of handing over their decoded bytes.
struct ByteMap {
    unsigned char length[256]; // 0, 1 or 2
    unsigned char bytes[256][2];
};

// The reader applies a map only when it can do so while it scans: bytes of
// 0x80 and above map to themselves, and of the plain bytes (0x20 to 0x7F
// other than the double quote and the backslash), which stand for
// themselves in the input, all but at most one map to themselves and that
// one to at most one byte. So a text never grows past its input. A byte
// that only an escape gives (a control byte, the quote, the backslash) may
// map to two. Returns the plain byte that does not map to itself, the
// double quote when there is none, or -1 when the reader cannot apply map.
inline int changed_plain_byte(const ByteMap& map) {
    int changed = '"';
    for (int c = 0; c < 256; ++c) {
        if (map.length[c] > 2) return -1;
        bool itself = map.length[c] == 1 && map.bytes[c][0] == c;
        if (itself || c < 0x20 || c == '"' || c == '\\') continue;
        if (c >= 0x80 || changed != '"' || map.length[c] > 1) return -1;
        changed = c;
    }
    return changed;
}

// Which texts are in the map's form is told on the nodes, set afresh with
// each text (PathNode::name_mapped with each name, PathNode::value_mapped on
// the value's own node with each value):
// - names and string values that lie whole in one block of input, which is
//   nearly all of them, when the reader applies the map; the rest are
//   handed over decoded;
// - texts reported as read (numbers, literals, containers' empty values)
//   whenever a map is given that leaves every byte such a text can hold as
//   it is.

// ---------------------------------------------------------------- path identity
//
// PathNode::path_id is set afresh, to a number never handed out before in
// the reading, whenever the node's name is set or a container opens at the
// node, except that a container with no name that follows one of its kind
// at the node keeps it (elements of an array of arrays, or of objects, have
// the same names and kinds on their paths). While a node is an open
// container nothing above it changes, so its path_id stands for the names
// and container kinds of its whole path, and a handler may reuse what it
// derived from them while the path_id stays. Indices move without a new
// path_id.

} // namespace jflat

#endif
