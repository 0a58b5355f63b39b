// junflat's settings, set once by its option scan before any input is read.
#ifndef JFLAT_JUNFLAT_SETTINGS_H
#define JFLAT_JUNFLAT_SETTINGS_H

namespace jflat {

struct UnflattenSettings {
    bool compact = false;           // -c: each top-level value on one line
    bool flush_each_record = false; // -u, or standard output is a terminal
    // The records came from jflat's escaping writer (\t, \n and \\ in names
    // and values); false once -F or -R is given (the stripping writer).
    bool escaped = true;
    unsigned char field_separator = '\t';
    unsigned char record_separator = '\n';
    // Runs of complete records go through the loop of their own
    // (declared_children.h). Off, every record takes the general path,
    // which must give the same JSON and outcome: no option sets it, the
    // tests and the fuzz target do, to hold the two to that.
    bool complete_records_loop = true;
};

} // namespace jflat

#endif
