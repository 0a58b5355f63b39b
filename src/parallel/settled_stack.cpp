#include "parallel/settled_stack.h"

#include <cstring>
#include <new>

namespace jflat {

namespace {

// A member name is looked for this far back at most; a longer one leaves
// the cut unsettled, and the chunks from there on are read in order.
constexpr std::size_t LONGEST_NAME_LOOKED_FOR = 64u << 20;
// The bytes before a bracket read first, and then twice as many each time.
constexpr std::size_t FIRST_NAME_SPAN = 4096;

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct CapturedText {
    char** name;
    std::size_t* length;
    std::size_t* capacity;
    SharedName** shared;
    const Allocator* allocator;
    bool stored;
};

// The handler that keeps the one string of a document made of one: a
// shorter name in the level's own block, a long one in a block to share.
bool capture_string(void* context, const PathNode* nodes, std::size_t n, const char* value, std::size_t length) {
    CapturedText& c = *static_cast<CapturedText*>(context);
    if (n != 1 || nodes[0].type != TYPE_STRING) return false;
    if (length >= LONG_START_NAME) {
        // With its NUL, readable by whole vectors as the reader's own are.
        void* block = c.allocator->reallocate(c.allocator->context, nullptr,
                                              sizeof(SharedName) + readable_buffer_size(length));
        if (!block) return false;
        SharedName* shared = new (block) SharedName{1, length};
        std::memcpy(shared->bytes(), value, length + 1);
        *c.shared = shared;
    } else {
        if (ensure_capacity(*c.name, *c.capacity, 0, length + 1, *c.allocator) != 0) return false;
        std::memcpy(*c.name, value, length + 1);
    }
    *c.length = length;
    c.stored = true;
    return true;
}

void let_go(SharedName* shared, const Allocator& allocator) {
    if (--shared->holders == 0) {
        shared->~SharedName();
        allocator.release(allocator.context, shared);
    }
}

} // namespace

SettledStack::~SettledStack() {
    for (Level& level : levels_) {
        forget_name(level);
        if (level.name) allocator_.release(allocator_.context, level.name);
    }
    if (window_) allocator_.release(allocator_.context, window_);
}

void SettledStack::forget_name(Level& level) {
    if (level.shared) let_go(level.shared, allocator_);
    level.shared = nullptr;
}

bool SettledStack::apply(const StackChange& change) {
    if (change.beyond_limits) return false;
    for (std::size_t i = 0; i < change.closed; ++i) {
        if (depth_ == 0) return false;
        levels_[depth_ - 1].index += change.closed_commas[i];
        // Its name is wanted only by the cuts that hold it still.
        forget_name(levels_[--depth_]);
    }
    if (change.commas) {
        if (depth_ == 0) return false;
        levels_[depth_ - 1].index += change.commas;
    }
    for (std::size_t i = 0; i < change.opened; ++i) {
        if (depth_ == MAX_OPEN_CONTAINERS) return false;
        Level& level = levels_[depth_++];
        level.type = change.opens[i].type;
        level.bracket = change.opens[i].offset;
        level.index = change.opens[i].commas;
        level.name_known = false;
        forget_name(level);
    }
    return true;
}

// The member name before the bracket of level: a string, a colon and maybe
// blanks. A string's opening quote is the first quote before its closing
// one that has an even run of backslashes before it, as no other quote in
// it has. Decoded by the reader itself, as a document of that one string.
bool SettledStack::find_name(Level& level, bool under_object) {
    level.name_known = true;
    forget_name(level);
    if (ensure_capacity(level.name, level.name_capacity, 0, 1, allocator_) != 0) return false;
    level.name[0] = '\0';
    level.name_length = 0;
    if (!under_object) return true;
    // Past the span of the window kept, the bytes before the bracket are
    // read into a block of their own, given back once the name is read:
    // so a long name is held after that once, where it is shared.
    unsigned char* wide = nullptr;
    std::size_t wide_capacity = 0;
    bool found = read_name(level, wide, wide_capacity);
    if (wide) allocator_.release(allocator_.context, wide);
    return found;
}

bool SettledStack::read_name(Level& level, unsigned char*& wide, std::size_t& wide_capacity) {
    for (std::size_t span = FIRST_NAME_SPAN;; span *= 2) {
        if (span > LONGEST_NAME_LOOKED_FOR) return false;
        std::uint64_t available = level.bracket - document_start_;
        std::size_t take = available < span ? static_cast<std::size_t>(available) : span;
        bool kept_window = take + 1 <= window_capacity_ || span == FIRST_NAME_SPAN;
        void* block = kept_window ? window_ : wide;
        std::size_t& capacity = kept_window ? window_capacity_ : wide_capacity;
        if (!grow_block(block, capacity, take + 1, SIZE_MAX / 2, allocator_)) return false;
        (kept_window ? window_ : wide) = static_cast<unsigned char*>(block);
        unsigned char* window = static_cast<unsigned char*>(block);
        std::uint64_t from = level.bracket - take;
        if (file_.read_at(file_.context, from, window, take) != static_cast<std::ptrdiff_t>(take)) return false;
        bool whole = take == available; // the window reaches the document's start
        std::size_t i = take;
        while (i > 0 && is_blank(window[i - 1])) --i;
        if (i == 0 && !whole) continue;
        if (i == 0 || window[--i] != ':') return false;
        while (i > 0 && is_blank(window[i - 1])) --i;
        if (i == 0 && !whole) continue;
        if (i == 0 || window[i - 1] != '"') return false;
        std::size_t closing = --i;
        bool found = false;
        while (i > 0) {
            --i;
            if (window[i] != '"') continue;
            std::size_t backslashes = 0;
            while (backslashes < i && window[i - 1 - backslashes] == '\\') ++backslashes;
            if (backslashes == i && !whole) break; // the run may go on before the window
            if (backslashes % 2 == 0) {
                found = true;
                break;
            }
        }
        if (!found) {
            if (whole) return false;
            continue;
        }
        CapturedText captured = {&level.name, &level.name_length, &level.name_capacity, &level.shared, &allocator_,
                                 false};
        Allocator reader_allocator = kept_.allocator();
        if (window == window_) {
            MemorySource text;
            text.data = window + i;
            text.size = closing - i + 1;
            return read_json(capture_string, &captured, text.source(), reader_allocator) == READ_OK && captured.stored;
        }
        // A long name: the bytes read to find it are given back first, and
        // it is decoded from the file a block at a time, so that what it
        // takes at once is about its decoded bytes and the copy kept. A
        // file changed meanwhile gives a name that the piece before this
        // cut does not end with: that piece is then read again in order.
        std::uint64_t opening = from + i;
        allocator_.release(allocator_.context, wide);
        wide = nullptr;
        wide_capacity = 0;
        BlockSource text = {&file_, opening, opening, true, from + closing + 1};
        return read_json(capture_string, &captured, text.source(), reader_allocator) == READ_OK && captured.stored;
    }
}

bool SettledStack::take_blocks_ahead() {
    if (!kept_.keep(reader_state_bytes()) || !kept_.keep_small(SMALL_BLOCKS_AHEAD)) return false;
    for (Level& level : levels_)
        if (ensure_capacity(level.name, level.name_capacity, 0, MINIMUM_CAPACITY, allocator_) != 0) return false;
    void* block = window_;
    if (!grow_block(block, window_capacity_, FIRST_NAME_SPAN + 1, SIZE_MAX / 2, allocator_)) return false;
    window_ = static_cast<unsigned char*>(block);
    return true;
}

bool SettledStack::cut_here(std::uint64_t offset, Cut& cut) {
    if (depth_ == 0) return false;
    let_go_names(cut, allocator_);
    std::size_t total = 0;
    for (std::size_t i = 0; i < depth_; ++i) {
        Level& level = levels_[i];
        if (!level.name_known && !find_name(level, i > 0 && levels_[i - 1].type == TYPE_OBJECT)) return false;
        if (!level.shared) total += level.name_length;
    }
    if (ensure_capacity(cut.names, cut.names_capacity, 0, total + 1, allocator_) != 0) return false;
    char* at = cut.names;
    for (std::size_t i = 0; i < depth_; ++i) {
        const Level& level = levels_[i];
        if (SharedName* shared = level.shared) {
            ++shared->holders;
            cut.shared[i] = shared;
            cut.levels[i] = {level.type, shared->bytes(), shared->length, level.index};
            continue;
        }
        std::memcpy(at, level.name, level.name_length);
        cut.levels[i] = {level.type, at, level.name_length, level.index};
        at += level.name_length;
    }
    cut.offset = offset;
    cut.depth = depth_;
    return true;
}

bool copy_cut(const Cut& from, Cut& to, const Allocator& allocator) {
    let_go_names(to, allocator);
    std::size_t total = 0;
    for (std::size_t i = 0; i < from.depth; ++i)
        if (!from.shared[i]) total += from.levels[i].name_length;
    if (ensure_capacity(to.names, to.names_capacity, 0, total + 1, allocator) != 0) return false;
    char* at = to.names;
    for (std::size_t i = 0; i < from.depth; ++i) {
        to.levels[i] = from.levels[i];
        if (SharedName* shared = from.shared[i]) {
            ++shared->holders;
            to.shared[i] = shared;
            continue;
        }
        std::memcpy(at, from.levels[i].name, from.levels[i].name_length);
        to.levels[i].name = at;
        at += from.levels[i].name_length;
    }
    to.offset = from.offset;
    to.depth = from.depth;
    return true;
}

void let_go_names(Cut& cut, const Allocator& allocator) {
    for (SharedName*& shared : cut.shared) {
        if (shared) let_go(shared, allocator);
        shared = nullptr;
    }
}

void release_short_names(Cut& cut, const Allocator& allocator) {
    if (cut.names) allocator.release(allocator.context, cut.names);
    cut.names = nullptr;
    cut.names_capacity = 0;
}

void release_cut(Cut& cut, const Allocator& allocator) {
    let_go_names(cut, allocator);
    release_short_names(cut, allocator);
}

} // namespace jflat
