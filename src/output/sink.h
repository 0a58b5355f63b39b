// Where the output block buffer's bytes go, and its error state: the part of
// the output that both programs share (the buffer itself is buffer.h).
#ifndef JFLAT_OUTPUT_SINK_H
#define JFLAT_OUTPUT_SINK_H

#include <cstddef>

namespace jflat {

// Where flushed output goes: returns false on a write error. The default
// (and nullptr) writes to file descriptor 1.
using OutputSink = bool (*)(const char* bytes, std::size_t length);

// Sends later blocks to sink; discards what is buffered and clears the
// error state.
void set_output_sink(OutputSink sink);

// Writes out everything buffered. Returns false if this or any earlier
// write failed.
bool flush_output();
// Whether any write to the sink has failed.
bool output_error();

// Ends a run that has failed: writes out what is buffered, then message to
// standard error, and returns status. The output comes before the message
// that ends it, even when standard output and standard error are the same
// file; a failure of this flush changes neither message nor status.
int fail_after_output(const char* message, int status);

} // namespace jflat

#endif
