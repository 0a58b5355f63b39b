// The C interface's results: the outcomes of the C++ layer as jflat_result
// values, and the sentence of each.
#ifndef JFLAT_CAPI_RESULTS_H
#define JFLAT_CAPI_RESULTS_H

#include "jflat/flatten.h"
#include "jflat/jflat.h"
#include "jflat/unflatten.h"

namespace jflat {

jflat_result flatten_result(const FlattenOutcome& outcome);
jflat_result unflatten_result(int result);
const char* result_message(int result);

} // namespace jflat

#endif
