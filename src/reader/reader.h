// The JSON event reader: turns a byte stream into value events.
//
// The reader knows nothing of records or output. It pulls blocks of bytes
// from an InputSource, keeps the path to the current position in a fixed
// stack of PathNode, and calls a ValueHandler the moment a value is complete
// (a container is reported when it opens).
#ifndef JFLAT_READER_H
#define JFLAT_READER_H

#include <cstddef>
#include <cstdint>

#include "handoff/handoff.h"

namespace jflat {

// One letter per value kind, which handlers may show as it is.
enum NodeType : int {
    TYPE_OBJECT = 'o',
    TYPE_ARRAY = 'a',
    TYPE_STRING = 's',
    TYPE_NUMBER = 'n',
    TYPE_BOOLEAN = 'b',
    TYPE_NULL = '?',
};

// Results of read_json.
enum ReadResult : int {
    READ_OK = 0,
    READ_INVALID = -1,
    READ_NO_MEMORY = -2,
};

// 63 open containers at most, plus the node of the value being read.
constexpr std::size_t MAX_NODES = 64;
constexpr std::size_t MAX_OPEN_CONTAINERS = MAX_NODES - 1;

// Numbers longer than this are cut here and the document is then invalid.
constexpr std::size_t MAX_NUMBER_LENGTH = 127;

// One level of the path.
struct PathNode {
    int type;                  // a NodeType letter
    char* name;                // NUL-terminated member name; empty for array elements and the root
    std::size_t name_capacity; // managed by ensure_capacity
    std::uint64_t index;       // for a container: position of the element being read
    std::size_t name_length;   // bytes of name before its NUL
    // What the reader promises beyond the handler contract (handoff.h):
    std::uint64_t path_id; // stands for the names and kinds of the path down to here
    bool name_mapped;      // name is in the byte map's form; set with the name
    bool value_mapped;     // on the value's own node: the value is; set with each value
};

// Called once per value with the node stack, the number of nodes on the
// value's path (node n-1 is the value's own node), and the value's bytes
// (NUL-terminated; length excludes the NUL). The handler must not keep the
// node array or the value pointer after it returns. What a handler may rely
// on beyond this is in handoff.h.
using ValueHandler = void (*)(const PathNode* nodes, std::size_t n, const char* value,
                              std::size_t length);

// Where the reader's bytes come from. read() stores up to capacity bytes at
// buffer and returns how many it stored; 0 means the end of input or a read
// error (the source remembers which). It should return as soon as any byte
// is available rather than wait to fill the buffer.
struct InputSource {
    std::size_t (*read)(void* context, unsigned char* buffer, std::size_t capacity);
    void* context;
};

// Every heap allocation of the reader goes through this seam, so that tests
// can make any one of them fail.
struct Allocator {
    // realloc semantics: returns the new block, or nullptr (old block kept).
    void* (*reallocate)(void* context, void* block, std::size_t size);
    void (*release)(void* context, void* block);
    void* context;
};

// The C library's realloc and free.
const Allocator& default_allocator();

// Makes buffer hold at least used+extra bytes. Capacity grows to
// max(capacity, MINIMUM_CAPACITY), doubled until it exceeds used+extra; a need of 2^31 or
// more fails, as does a size overflow (errno = ENOMEM) or a failed
// reallocation. On failure buffer and capacity are unchanged.
// Returns 0 on success, -1 on failure.
int ensure_capacity(char*& buffer, std::size_t& capacity, std::size_t used, std::size_t extra,
                    const Allocator& allocator = default_allocator());

// Reads one JSON document from source. Returns READ_OK, READ_INVALID or
// READ_NO_MEMORY. Every buffer is released before it returns. With a byte
// map, names and string values are put in its form where they can be (see
// handoff.h).
int read_json(ValueHandler handler, const InputSource& source,
              const Allocator& allocator = default_allocator(), const ByteMap* map = nullptr);

// A file descriptor (standard input in the program) as an InputSource.
struct FdSource {
    int fd = 0;
    bool error = false; // a read error happened; it then looked like the end of input
    InputSource source();
};

// Bytes in memory as an InputSource, handed over at most chunk bytes per
// read (0: as many as fit), so that tests can split a document anywhere.
struct MemorySource {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t chunk = 0;
    std::size_t position = 0;
    InputSource source();
};

} // namespace jflat

#endif
