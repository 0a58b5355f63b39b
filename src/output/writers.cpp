// The two text writers and the tables they follow.
#include "output/text_kernel.h"

namespace jflat {

namespace {

// LF, TAB and backslash become \n, \t and \\; other control bytes and DEL
// are dropped unless raw_output.
void build_escaped(WriterTable& t, bool raw_output) {
    for (int c = 0; c < 256; ++c) {
        bool control = c < 0x20 || c == 0x7F;
        t.action[c] = control && !raw_output ? DROP : COPY;
        t.escape_letter[c] = 0;
    }
    t.action[static_cast<unsigned char>('\n')] = t.action[static_cast<unsigned char>('\t')] = t.action[static_cast<unsigned char>('\\')] = ESCAPE;
    t.escape_letter[static_cast<unsigned char>('\n')] = 'n';
    t.escape_letter[static_cast<unsigned char>('\t')] = 't';
    t.escape_letter[static_cast<unsigned char>('\\')] = '\\';
    t.special[0] = t.special[1] = '\\';
}

// Separator bytes are dropped; TAB and LF pass; other control bytes and DEL
// are dropped unless raw_output. Backslashes are plain bytes here.
void build_stripped(WriterTable& t, bool raw_output, unsigned char field_separator,
                    unsigned char record_separator) {
    for (int c = 0; c < 256; ++c) {
        bool control = (c < 0x20 || c == 0x7F) && c != '\t' && c != '\n';
        t.action[c] = control && !raw_output ? DROP : COPY;
        t.escape_letter[c] = 0;
    }
    t.action[field_separator] = DROP;
    t.action[record_separator] = DROP;
    t.special[0] = field_separator;
    t.special[1] = record_separator;
}

// What follows from the rules: the byte map and the special bytes' vectors.
void complete(WriterTable& t) {
    for (int c = 0; c < 256; ++c) {
        ByteAction action = t.action[c];
        t.map.length[c] = action == COPY ? 1 : action == DROP ? 0 : 2;
        t.map.bytes[c][0] = action == ESCAPE ? '\\' : static_cast<unsigned char>(c);
        t.map.bytes[c][1] = static_cast<unsigned char>(t.escape_letter[c]);
    }
    for (int i = 0; i < 2; ++i) t.special_in_every_lane[i] = vectors::ByteVector::splat(t.special[i]);
}

} // namespace

void build_writer_table(WriterTable& t, const FlattenSettings& settings) {
    if (settings.text_writer == WRITE_STRIPPED)
        build_stripped(t, settings.raw_output, settings.field_separator, settings.record_separator);
    else
        build_escaped(t, settings.raw_output);
    complete(t);
}

} // namespace jflat
