#include "junflat/container_stack.h"

#include <cstring>

#include "junflat/growth.h"

namespace jflat {

bool push_container(ContainerStack& stack, const Container& container, const char* record_path) {
    std::size_t known = stack.depth ? stack.items[stack.depth - 1].path_length : 0;
    if (!ensure_items(stack.items, stack.capacity, stack.depth + 1, *stack.allocator) ||
        !ensure_items(stack.path, stack.path_capacity, container.path_length, *stack.allocator))
        return false;
    if (container.path_length > known)
        std::memcpy(stack.path + known, record_path + known, container.path_length - known);
    stack.items[stack.depth++] = container;
    return true;
}

void release_stack(ContainerStack& stack) {
    const Allocator& allocator = *stack.allocator;
    allocator.release(allocator.context, stack.items);
    allocator.release(allocator.context, stack.path);
    stack = ContainerStack{};
    stack.allocator = &allocator;
}

} // namespace jflat
