// Record output: one record per value, written through a block buffer.
//
// A record is the path, field_separator, the type letter, field_separator,
// the value and record_separator. Names and values pass through text_writer.
// This module knows nothing of JSON syntax.
#ifndef JFLAT_OUTPUT_H
#define JFLAT_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "output/sink.h"
#include "reader/reader.h"

namespace jflat {

// Writes a run of name or value bytes under a sanitising rule.
using TextWriter = void (*)(const char* bytes, std::size_t length);

// LF, TAB and backslash as \n, \t and \\; other control bytes and DEL
// dropped unless raw_output.
void write_escaped(const char* bytes, std::size_t length);
// Separator bytes dropped; TAB and LF raw; other control bytes and DEL
// dropped unless raw_output.
void write_stripped(const char* bytes, std::size_t length);

// Settings, set once by the command line before any input is read.
extern int field_separator;   // a byte value; default 9 (TAB)
extern int record_separator;  // a byte value; default 10 (LF)
extern bool show_index;       // -n: array indices in paths
extern bool raw_output;       // -r: keep control bytes other than TAB and LF
extern bool flush_each_record; // -u
extern TextWriter text_writer; // write_escaped, or write_stripped after -F or -R

// The ValueHandler: writes one record. Ends the process with
// "write error: <stdout>\n" and status 2 when standard output fails.
void print_record(const PathNode* nodes, std::size_t n, const char* value, std::size_t length);

// The handler to give read_json: print_record, or a faster one with the
// same output that relies on the reader's promises (READABLE_AHEAD, fresh
// revisions). It is for the settings now in force, which must then stay
// until the read is over.
ValueHandler reader_record_handler();

// The form to give read_json with the handler reader_record_handler()
// chose, or nullptr: names and values put in it are written as they are.
// Any handler here writes texts marked as in form as they are.
const TextForm* reader_text_form();

// Writes number in decimal.
void print_index(std::uint64_t number);

// Sends the records to sink (see output/sink.h) from now on: discards what
// is buffered, clears the error state and forgets the rendered paths.
void set_output_sink(OutputSink sink);

} // namespace jflat

#endif
