#include "cli/jflat/options.h"
#include "parallel/parallel_flatten.h"

namespace {

// The blocks that reading a large document on several threads (once at
// most) leaves for the system to take back as the program exits: pointed
// to from here to the end, they are memory in use, not lost, to a leak
// checker.
void* left_at_exit[jflat::BLOCKS_LEFT_AT_EXIT];

bool leave_at_exit(void*, void* block) noexcept {
    for (void*& slot : left_at_exit)
        if (!slot) {
            slot = block;
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char** argv) { return jflat::run(argc, argv, {leave_at_exit, nullptr}); }
