// The loop that places most records of complete records (every container
// with a record of its own, as jflat writes them): runs of members and
// elements of containers that their own records opened, read straight from
// the input block and written one reservation a record.
#ifndef JFLAT_JUNFLAT_DECLARED_CHILDREN_H
#define JFLAT_JUNFLAT_DECLARED_CHILDREN_H

#include <cstdint>

#include "junflat/placement.h"
#include "junflat/record_input.h"

namespace jflat {

// Places the records at the start of the input block for as long as each
// is whole in the block and a member (any name) or an element ("[]" or an
// index in order) of an open container opened by its own record, at a
// shallow depth, with a short value that fits its type. It stops before the
// first other record, leaving it and the state as they were for the
// general path, which also reports every fault; and after a write to the
// sink fails. Counts the records it places in line. Returns false only if
// memory ran out.
bool place_declared_children(Unflattener& u, RecordInput& input, unsigned char field_separator,
                             std::uint64_t& line);

} // namespace jflat

#endif
