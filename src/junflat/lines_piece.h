// One piece of the records of JSON Lines, read apart from the pieces
// around it (parallel/parallel_unlines.h puts them together).
//
// A piece begins at a record of an element's own (its path the element
// step alone), before which every container but the top-level array has
// closed: what it writes depends on the records before only through the
// index of the last element that had one. A piece after others reads as if
// it had none, notes where its first element with an index is, and leaves
// the check of that index to whoever knows the one before.
#ifndef JFLAT_JUNFLAT_LINES_PIECE_H
#define JFLAT_JUNFLAT_LINES_PIECE_H

#include <cstddef>
#include <cstdint>

#include "jflat/unflatten.h"

namespace jflat {

// An element's index: its value, and for LONG_INDEX (long_indices.h) its
// significant digits, in a block of the allocator's.
struct ElementIndex {
    std::uint64_t value = 0;
    char* digits = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
};

// Whether index is not below before, exactly.
bool index_not_below(const ElementIndex& index, const ElementIndex& before);
// Copies from into to; false if memory ran out.
bool copy_index(ElementIndex& to, const ElementIndex& from, const Allocator& allocator);
void release_index(ElementIndex& index, const Allocator& allocator);

struct LinesPiece {
    bool after_others = false; // the index before the piece is not known

    UnflattenOutcome outcome{UNFLATTEN_OK, 0, nullptr}; // its line counted within the piece
    std::uint64_t lines = 0;   // records read, the empty ones too, as lines are counted
    bool placed_any = false;   // a record was placed
    // after_others: the first element with an index, whose order is not
    // checked: the line of its record and the output before that record.
    bool first_seen = false;
    std::uint64_t first_line = 0;
    std::uint64_t output_before_first = 0;
    ElementIndex first;
    // At the end, when it is known (not after_others, or first_seen): the
    // index of the last element that had one.
    bool has_index = false;
    ElementIndex last;
    // UNFLATTEN_OK: the output before the end of the last line (the ends
    // of its containers and its new line, which a record that begins the
    // next element would write in their place).
    std::uint64_t output_before_end = 0;
};

// unflatten() of settings.lines over the records from source, as a piece.
void unflatten_lines_piece(const InputSource& source, const UnflattenSettings& settings, const OutputSink& sink,
                           LinesPiece& piece, const Allocator& allocator);

void release_lines_piece(LinesPiece& piece, const Allocator& allocator);

} // namespace jflat

#endif
