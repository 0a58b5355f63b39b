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
void use_output_sink(OutputSink sink);

// Writes out everything buffered. Returns false if this or any earlier
// write failed.
bool flush_output();
// Whether any write to the sink has failed.
bool output_error();

} // namespace jflat

#endif
