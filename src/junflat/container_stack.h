// The stack of open containers, and the path of the innermost one.
//
// A container's path is a prefix of the path of every container inside it,
// so one buffer holds the innermost path and each container keeps only its
// length: memory grows with the depth and the longest path alone.
#ifndef JFLAT_JUNFLAT_CONTAINER_STACK_H
#define JFLAT_JUNFLAT_CONTAINER_STACK_H

#include <cstddef>
#include <cstdint>

#include "common/allocator.h"
#include "vectors/vectors.h"

namespace jflat {

constexpr std::size_t NO_ELEMENT = SIZE_MAX;

struct Container {
    std::size_t path_length; // its path, as the records write it, is path[0, path_length)
    // For an object that no record opened, inside an element written "[]"
    // with only such objects between: the stack position of that element,
    // which a repeated member name here ends. NO_ELEMENT otherwise.
    std::size_t element;
    std::uint64_t last_index; // arrays: the index of the last element that had one
    bool is_array;
    bool declared;     // opened by a record of its own
    bool has_children; // a member or element has been written
    bool has_index;    // arrays: last_index is set
};

// The path buffer can be read and written a vector past the innermost
// path, for comparisons and copies a vector at a time.
constexpr std::size_t PATH_SLACK = VECTOR_BYTES;

struct ContainerStack {
    const Allocator* allocator = nullptr;
    Container* items = nullptr;
    std::size_t depth = 0;
    std::size_t capacity = 0;
    char* path = nullptr; // the path of items[depth - 1]
    std::size_t path_capacity = 0; // with PATH_SLACK
};

bool grow_stack(ContainerStack& stack, std::size_t path_length);

// Opens container inside the innermost one (or as the top level), whose
// path is the first container.path_length bytes of record_path: they must
// extend the path of the innermost container, and record_path must be
// readable for a vector past them. Returns false if memory ran out.
inline bool push_container(ContainerStack& stack, const Container& container, const char* record_path) {
    if ((stack.depth == stack.capacity || container.path_length + PATH_SLACK > stack.path_capacity) &&
        !grow_stack(stack, container.path_length))
        return false;
    std::size_t known = stack.depth ? stack.items[stack.depth - 1].path_length : 0;
    copy_by_vectors(stack.path + known, record_path + known, container.path_length - known);
    stack.items[stack.depth++] = container;
    return true;
}

void release_stack(ContainerStack& stack);

} // namespace jflat

#endif
