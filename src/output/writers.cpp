// The two text writers and the tables they follow.
#include "output/text_kernel.h"

namespace jflat {

namespace {

struct BuiltTable {
    WriterTable table;
    bool built = false;
    // The settings the table was built for.
    int field_separator;
    int record_separator;
    bool raw_output;
};

BuiltTable escaped_table;
BuiltTable stripped_table;

// LF, TAB and backslash become \n, \t and \\; other control bytes and DEL
// are dropped unless raw_output.
void build_escaped(WriterTable& t) {
    for (int c = 0; c < 256; ++c) {
        bool control = c < 0x20 || c == 0x7F;
        t.action[c] = control && !raw_output ? DROP : COPY;
        t.escape_letter[c] = 0;
    }
    t.action[static_cast<unsigned char>('\n')] = t.action[static_cast<unsigned char>('\t')] = t.action[static_cast<unsigned char>('\\')] = ESCAPE;
    t.escape_letter[static_cast<unsigned char>('\n')] = 'n';
    t.escape_letter[static_cast<unsigned char>('\t')] = 't';
    t.escape_letter[static_cast<unsigned char>('\\')] = '\\';
    t.also_special[0] = t.also_special[1] = '\\';
}

// Separator bytes are dropped; TAB and LF pass; other control bytes and DEL
// are dropped unless raw_output. Backslashes are plain bytes here.
void build_stripped(WriterTable& t) {
    for (int c = 0; c < 256; ++c) {
        bool control = (c < 0x20 || c == 0x7F) && c != '\t' && c != '\n';
        t.action[c] = control && !raw_output ? DROP : COPY;
        t.escape_letter[c] = 0;
    }
    t.action[field_separator & 0xFF] = DROP;
    t.action[record_separator & 0xFF] = DROP;
    t.also_special[0] = static_cast<unsigned char>(field_separator);
    t.also_special[1] = static_cast<unsigned char>(record_separator);
}

const WriterTable& current(BuiltTable& b, void (*build)(WriterTable&)) {
    if (!b.built || b.field_separator != field_separator || b.record_separator != record_separator ||
        b.raw_output != raw_output) {
        build(b.table);
        for (int c = 0; c < 256; ++c) {
            TextForm& form = b.table.form;
            ByteAction action = b.table.action[c];
            form.length[c] = action == COPY ? 1 : action == DROP ? 0 : 2;
            form.bytes[c][0] = action == ESCAPE ? '\\' : static_cast<unsigned char>(c);
            form.bytes[c][1] = static_cast<unsigned char>(b.table.escape_letter[c]);
        }
        b.table.copies_scalars = true;
        for (const char* c = "0123456789+-.eEtruefalsn"; *c; ++c)
            if (b.table.action[static_cast<unsigned char>(*c)] != COPY) b.table.copies_scalars = false;
        b.table.first_special = vectors::ByteVector::splat(b.table.also_special[0]);
        b.table.second_special = vectors::ByteVector::splat(b.table.also_special[1]);
        b.built = true;
        b.field_separator = field_separator;
        b.record_separator = record_separator;
        b.raw_output = raw_output;
    }
    return b.table;
}

} // namespace

const WriterTable* table_for_writer(TextWriter writer) {
    if (writer == write_escaped) return &current(escaped_table, build_escaped);
    if (writer == write_stripped) return &current(stripped_table, build_stripped);
    return nullptr;
}

void write_escaped(const char* bytes, std::size_t length) {
    write_text(current(escaped_table, build_escaped), bytes, length);
}

void write_stripped(const char* bytes, std::size_t length) {
    write_text(current(stripped_table, build_stripped), bytes, length);
}

} // namespace jflat
