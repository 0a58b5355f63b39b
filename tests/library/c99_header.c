/* The C interface used from C99 itself: the header compiles as C (the
 * build compiles this file with -std=c99 -pedantic -Werror) and a document
 * goes to records and back. Exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "jflat/jflat.h"

/* Two of these carry the round trip in main: flatten's records land in one, whose bytes are then
   the memory source for unflatten, and the JSON lands in the other. No ending NUL is kept, so
   length must be 0 before the first append and comparisons go by length. */
struct buffer {
    char bytes[4096];
    size_t length;
};

static int append(void *context, const char *bytes, size_t length) {
    struct buffer *b = (struct buffer *)context;
    /* length never passes 4096, so this subtraction cannot wrap, as a sum with a huge length
       could. A block that does not fit is refused whole: nothing is copied. */
    if (length > sizeof b->bytes - b->length) return 0;
    memcpy(b->bytes + b->length, bytes, length);
    b->length += length;
    return 1;
}

static int failures = 0;

static void check(int holds, const char *what) {
    if (!holds) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* Here \\t is a backslash and a t, the JSON escape; expected keeps it as such inside the
       value, while its \t and \n are real separator bytes. */
    static const char document[] = "{\"a\":[1,\"x\\ty\"],\"b\":null}";
    static const char expected[] = "\to\t\n.a\ta\t\n.a[]\tn\t1\n.a[]\ts\tx\\ty\n.b\t?\tnull\n";
    static const char json[] = "{\n  \"a\": [\n    1,\n    \"x\\ty\"\n  ],\n  \"b\": null\n}\n";
    struct buffer records, back;
    jflat_flattener *flattener = NULL;
    jflat_unflattener *unflattener = NULL;
    jflat_flatten_settings settings;

    records.length = back.length = 0;
    check(jflat_flattener_new(NULL, &flattener) == JFLAT_OK, "a flattener is made");
    jflat_flatten_settings_init(&settings);
    check(settings.size == sizeof settings && settings.field_separator == '\t', "settings start at the defaults");
    settings.field_separator = ';';
    /* The refused settings must not stick: the next call flattens with the same handle and still
       expects tabs between fields. */
    check(jflat_flattener_configure(flattener, &settings) == JFLAT_AMBIGUOUS_SEPARATOR,
          "the escaping writer refuses a separator of ;");
    check(jflat_flatten(flattener, jflat_source_memory(document, sizeof document - 1), append, &records) == JFLAT_OK,
          "the document flattens");
    check(records.length == sizeof expected - 1 && memcmp(records.bytes, expected, records.length) == 0,
          "the records are jflat's");
    check(jflat_unflattener_new(NULL, &unflattener) == JFLAT_OK, "an unflattener is made");
    check(jflat_unflatten(unflattener, jflat_source_memory(records.bytes, records.length), append, &back) == JFLAT_OK,
          "the records unflatten");
    check(back.length == sizeof json - 1 && memcmp(back.bytes, json, back.length) == 0, "the JSON is junflat's");
    /* The input has 3 bytes, so a fault at its end is at offset 3. Records written before the
       fault are appended to records, which is no longer compared by now. */
    check(jflat_flatten(flattener, jflat_source_memory("[1,", 3), append, &records) == JFLAT_INVALID_JSON &&
              jflat_flattener_error_offset(flattener) == 3,
          "a document cut short is invalid at its end");
    check(strcmp(jflat_version(), JFLAT_VERSION) == 0, "the version is the header's");
    check(jflat_flatten(NULL, jflat_source_memory("1", 1), append, &records) == JFLAT_NULL_ARGUMENT,
          "no handle is refused");
    jflat_flattener_free(flattener);
    jflat_unflattener_free(unflattener);
    return failures != 0;
}
