// Where each record goes: the path rules, against the stack of open
// containers, and the JSON each record adds.
#ifndef JFLAT_JUNFLAT_PLACEMENT_H
#define JFLAT_JUNFLAT_PLACEMENT_H

#include "junflat/closed_members.h"
#include "junflat/container_stack.h"
#include "junflat/json_writer.h"
#include "junflat/long_indices.h"
#include "junflat/member_names.h"
#include "junflat/record.h"

namespace jflat {

struct Unflattener {
    explicit Unflattener(OutputBuffer& output) : out(output) {}
    JsonWriter out;
    ContainerStack stack;
    MemberNames names;
    ClosedMembers closed;
    LongIndices long_indices;
    bool started = false; // a top-level value has begun
    // JSON Lines: the top-level array is at the bottom of the stack from
    // the start, opened by no record and written as no bracket; its
    // elements are each a line of compact JSON (begin_lines).
    bool lines = false;
    // JSON Lines read in pieces: the index of the element before this
    // piece's first is not known here. Until an element with an index has
    // come, the top-level array holds LONG_INDEX as its last index, which
    // sends every index to the general path's order check, and that lets
    // the first through and clears this.
    bool index_before_unknown = false;
};

// Splits a record (without its separator, readable for a vector past its
// end) and writes the JSON it adds: the ends of the containers it closes,
// its member name or comma, its value, and the opening of every container
// it implies. Returns RECORD_FINE or a fault.
int place_record(Unflattener& u, const char* bytes, std::size_t length, unsigned char field_separator);

// Closes every open container and ends the document with a new line.
// For JSON Lines, ends the last line, if there was one.
void end_document(Unflattener& u);

// Opens the top-level array of JSON Lines. Returns false only if memory ran
// out.
bool begin_lines(Unflattener& u);

} // namespace jflat

#endif
