// Record output: one record per value, written through a block buffer.
//
// A record is the path, field_separator, the type letter, field_separator,
// the value and record_separator. Names and values pass through text_writer.
// This module knows nothing of JSON syntax.
#ifndef JFLAT_OUTPUT_H
#define JFLAT_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "common/output_buffer.h"
#include "handoff/handoff.h"
#include "reader/reader.h"

namespace jflat {

// Writes a run of name or value bytes under a sanitising rule.
using TextWriter = void (*)(const char* bytes, std::size_t length);

// The two writers, under the settings that prepare_output last found.
//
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

// Makes the writers ready for the settings as they are now, writing to
// output: call it once they are set and before the first record; the
// settings then stay. Returns
// the byte map to give read_json with print_record: the rules of
// text_writer, so that names and values the reader puts through it are
// written as they are (see handoff.h).
const ByteMap* prepare_output(OutputBuffer& output);
// The output given to prepare_output.
OutputBuffer& record_output();

// The ValueHandler: writes one record. It reads names and values ahead as
// read_json's events allow (handoff.h). Ends the process through fail_write
// when standard output fails.
void print_record(const PathNode* nodes, std::size_t n, const char* value, std::size_t length);

// Writes "write error: <stdout>\n" to standard error and ends the process
// with status 2: standard output has failed.
[[noreturn]] void fail_write();

// Writes number in decimal.
void print_index(std::uint64_t number);

} // namespace jflat

#endif
