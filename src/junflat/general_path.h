// The conversion with every record placed by the general path: the loop for
// complete records (declared_children.h) turned off. No program uses it; the
// tests and the fuzz target hold the loop to the JSON and the outcome that
// this gives.
#ifndef JFLAT_JUNFLAT_GENERAL_PATH_H
#define JFLAT_JUNFLAT_GENERAL_PATH_H

#include "jflat/unflatten.h"

namespace jflat {

// unflatten(), every record by the general path.
UnflattenOutcome unflatten_by_general_path(const InputSource& source, const UnflattenSettings& settings,
                                           const OutputSink& sink, const Allocator& allocator = default_allocator());

} // namespace jflat

#endif
