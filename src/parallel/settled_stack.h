// The planner's one pass in order: the open containers at each chunk's
// start, from what the chunks before it changed (chunk_scan.h), and the
// full reader state at each cut: kinds, indices and member names.
#ifndef JFLAT_PARALLEL_SETTLED_STACK_H
#define JFLAT_PARALLEL_SETTLED_STACK_H

#include <cstddef>
#include <cstdint>

#include "common/allocator.h"
#include "parallel/chunk_scan.h"
#include "parallel/kept_blocks.h"
#include "parallel/positioned_file.h"
#include "reader/reader.h"

namespace jflat {

// A long member name (LONG_START_NAME bytes or more) of an open container,
// held once by the settled stack and every cut under it, whose pieces'
// readers read it where it lies: so a name of many MiB over many cuts
// takes its memory once, not once a cut and once a thread. Followed by
// its bytes and a NUL, in one block. Its holders are counted by the one
// thread that settles a round at a time (and, once the threads are done,
// by the one that ends the reading), and the last one releases it.
struct SharedName {
    std::size_t holders;
    std::size_t length;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

// Where a reader starts: at the top of the document (depth 0), or just
// after a comma inside depth open containers.
struct Cut {
    std::uint64_t offset = 0;
    std::size_t depth = 0;
    OpenLevel levels[MAX_OPEN_CONTAINERS];
    char* names = nullptr; // the levels' shorter names, one after the other
    std::size_t names_capacity = 0;
    SharedName* shared[MAX_OPEN_CONTAINERS] = {}; // the long ones, where a level has one
    ReaderState state() const { return {depth, levels}; }
};

class SettledStack {
public:
    // document_start: the offset where the document begins.
    SettledStack(const PositionedFile& file, std::uint64_t document_start, const Allocator& allocator)
        : file_(file), document_start_(document_start), allocator_(allocator), kept_(allocator) {}
    ~SettledStack();
    SettledStack(const SettledStack&) = delete;
    SettledStack& operator=(const SettledStack&) = delete;

    // False when no document changes the stack so.
    bool apply(const StackChange& change);
    // The state here, at offset, into cut. False when there is no cut here
    // (outside every container), a name cannot be found, or memory is
    // refused.
    bool cut_here(std::uint64_t offset, Cut& cut);
    std::size_t depth() const { return depth_; }
    // Takes now, rather than on the thread that settles a round, the
    // blocks its reader of names is made in, and those that hold the
    // names and the bytes read for them (KeptBlocks says why); false if
    // refused. Only a name longer than those hold takes more later: a long
    // one (SharedName) a block of its own, released on the thread that
    // settles once no cut holds it.
    bool take_blocks_ahead();

private:
    struct Level {
        int type;
        std::uint64_t bracket; // offset of its bracket
        std::uint64_t index;
        bool name_known;
        char* name; // a shorter name; a long one is in shared
        std::size_t name_length;
        std::size_t name_capacity;
        SharedName* shared;
    };
    bool find_name(Level& level, bool under_object);
    bool read_name(Level& level, unsigned char*& wide, std::size_t& wide_capacity);
    void forget_name(Level& level);

    const PositionedFile& file_;
    std::uint64_t document_start_;
    const Allocator& allocator_;
    // The reader of each name, kept from one to the next.
    KeptBlocks kept_;
    Level levels_[MAX_OPEN_CONTAINERS] = {};
    std::size_t depth_ = 0;
    unsigned char* window_ = nullptr; // the bytes before a bracket, read for its name
    std::size_t window_capacity_ = 0;
};

// to as a copy of from: the shorter names in its own block, the long ones
// shared. False if memory is refused.
bool copy_cut(const Cut& from, Cut& to, const Allocator& allocator);
// Lets go of the long names cut holds, which the thread that settles a
// round does for a set's cuts before it makes them anew: none of the
// pieces of the round that had the set reads them any more.
void let_go_names(Cut& cut, const Allocator& allocator);
// The block of a cut's shorter names alone: a reader started from the cut
// has copied those, and reads its long ones where they lie.
void release_short_names(Cut& cut, const Allocator& allocator);
void release_cut(Cut& cut, const Allocator& allocator);

} // namespace jflat

#endif
