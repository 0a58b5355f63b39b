// The jflat library: JSON to line-oriented records and back, in process.
//
//   flatten / flatten_records   one JSON document to records (flatten.h)
//   unflatten                   records back to JSON (unflatten.h)
//   NodeType, MEMBER_STEP, ...  the letters and bytes of a record (record_format.h)
//
// Each call reads from an InputSource, writes to an OutputSink (or a
// callback) and takes its memory from an Allocator; all of its state is its
// own, so calls may run at once on any number of threads. The library never
// writes to the standard streams itself, never ends the process and never
// allocates outside the given allocator.
//
// Every callback it is given (the source's read, the sink's write, a
// RecordCallback, the allocator's functions) is noexcept and must return
// normally: no exception, longjmp or other unwinding may pass through the
// library, which holds blocks and state across each call.
#ifndef JFLAT_API_JFLAT_HPP
#define JFLAT_API_JFLAT_HPP

#include "jflat/allocator.h"
#include "jflat/flatten.h"
#include "jflat/input.h"
#include "jflat/output.h"
#include "jflat/record_format.h"
#include "jflat/unflatten.h"
#include "jflat/version.h"

#endif
