#include "junflat/container_stack.h"

#include <cstring>

namespace jflat {

// Room for one more container and a path of path_length. New path bytes
// are zeroed, so that words read past the path are defined.
bool grow_stack(ContainerStack& stack, std::size_t path_length) {
    if (!ensure_items(stack.items, stack.capacity, stack.depth + 1, *stack.allocator)) return false;
    std::size_t before = stack.path_capacity;
    if (path_length > SIZE_MAX - PATH_SLACK ||
        !ensure_items(stack.path, stack.path_capacity, path_length + PATH_SLACK, *stack.allocator))
        return false;
    std::memset(stack.path + before, 0, stack.path_capacity - before);
    return true;
}

void release_stack(ContainerStack& stack) {
    const Allocator& allocator = *stack.allocator;
    if (stack.items) allocator.release(allocator.context, stack.items);
    if (stack.path) allocator.release(allocator.context, stack.path);
    stack = ContainerStack{};
    stack.allocator = &allocator;
}

} // namespace jflat
