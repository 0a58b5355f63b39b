/* The jflat library's C interface: JSON to line-oriented records and back, in process, from C99,
 * C++ or any language that can call C.
 *
 * A flattener or unflattener is made once, set up, and used for as many documents as the caller
 * likes; it keeps its working memory between runs. Every fault is a result: the library never
 * prints, never ends the process, and takes memory only from the allocator it was given.
 *
 * Stable across versions of one major version: the names declared here, the values of
 * jflat_result, and the leading fields of the settings structs (later versions only add fields
 * at the end; a caller's settings.size says which of them it knows). */
#ifndef JFLAT_JFLAT_H
#define JFLAT_JFLAT_H

#include <stddef.h>
#include <stdint.h>

#include "jflat/version.h" /* JFLAT_VERSION_MAJOR, _MINOR, _PATCH and JFLAT_VERSION */

#include "jflat/export.h" /* JFLAT_API: what the shared library exports */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results ------------------------------------------------------------------------ */
typedef enum jflat_result {
    JFLAT_OK = 0,
    JFLAT_INVALID_JSON = 1,       /* not one JSON document (with lines: a line not exactly one text) */
    JFLAT_TOO_DEEP = 2,           /* more than 63 open containers */
    JFLAT_NUMBER_TOO_LONG = 3,    /* a number longer than 127 characters */
    JFLAT_NO_MEMORY = 4,          /* the allocator refused */
    JFLAT_READ_ERROR = 5,         /* the source failed (or a read callback returned more than asked) */
    JFLAT_WRITE_ERROR = 6,        /* the write callback returned 0 */
    JFLAT_STOPPED = 7,            /* a records callback returned 0 */
    JFLAT_MALFORMED_RECORDS = 8,  /* unflattener: a record could not be placed; line and reason say */
    JFLAT_NULL_ARGUMENT = 9,      /* a required pointer or callback was NULL */
    JFLAT_SAME_SEPARATORS = 10,   /* field separator equal to record separator */
    JFLAT_BAD_TEXT_WRITER = 11,   /* text_writer not one of jflat_text_writer */
    JFLAT_AMBIGUOUS_SEPARATOR = 12, /* a separator the records could not be told apart by: the
                                       escaping writer (or escaped records) with separators other
                                       than TAB and LF; for the unflattener also a byte that
                                       paths, numbers, true/false/null or (record separator) a
                                       type letter hold, as junflat refuses it */
    JFLAT_BAD_SETTINGS_SIZE = 13, /* settings->size smaller than the first version's or larger
                                     than this library knows */
    JFLAT_BAD_ARGUMENT = 14       /* another out-of-range argument (e.g. a batch bound of 0) */
} jflat_result;

/* A constant English sentence without a final newline for every value; "unknown result" for a
 * value that is none of them. Never NULL. */
JFLAT_API const char *jflat_result_message(int result);

/* The library's version as "MAJOR.MINOR.PATCH": the library linked, where JFLAT_VERSION is the
 * headers compiled against. */
JFLAT_API const char *jflat_version(void);

/* ---- memory ------------------------------------------------------------------------- */
/* Every block the library takes comes from here (NULL where an allocator is asked for: the C
 * library's realloc and free). */
typedef struct jflat_allocator {
    void *(*reallocate)(void *context, void *block, size_t size); /* as realloc: block NULL for a
                                                                     new block; NULL on refusal */
    void (*release)(void *context, void *block); /* as free; block is never NULL */
    void *context;
} jflat_allocator;

/* ---- sources and sinks -------------------------------------------------------------- */
/* Stores up to capacity bytes and returns how many: 0 at the end, -1 on a read error. A return
 * above capacity is a read error (JFLAT_READ_ERROR), never trusted. */
typedef ptrdiff_t (*jflat_read_fn)(void *context, unsigned char *buffer, size_t capacity);
/* Takes all length bytes; returns nonzero on success, 0 on a write error. */
typedef int (*jflat_write_fn)(void *context, const char *bytes, size_t length);

/* Callbacks (read, write, records, the allocator's) must return normally: they must not throw a
 * C++ exception, longjmp out, or otherwise unwind through the library. */

typedef struct jflat_source {
    int kind;            /* set by the three functions below; treat as opaque */
    const void *data;    /* memory */
    size_t size;         /* memory */
    int fd;              /* file descriptor: read as it is, from its current offset */
    jflat_read_fn read;  /* callback */
    void *context;       /* callback */
} jflat_source;

JFLAT_API jflat_source jflat_source_memory(const void *data, size_t size);
JFLAT_API jflat_source jflat_source_fd(int fd);
/* A NULL read makes a source that every run refuses with JFLAT_NULL_ARGUMENT. */
JFLAT_API jflat_source jflat_source_callback(jflat_read_fn read, void *context);

/* ---- settings ----------------------------------------------------------------------- */
typedef enum jflat_text_writer {
    JFLAT_WRITE_ESCAPED = 0,  /* TAB, LF and backslash as \t \n \\ (default separators only) */
    JFLAT_WRITE_STRIPPED = 1  /* separator bytes dropped */
} jflat_text_writer;

/* jflat's options; the comment of each field gives its default. */
typedef struct jflat_flatten_settings {
    size_t size;                    /* sizeof(jflat_flatten_settings); set by ..._init */
    unsigned char field_separator;  /* TAB (-F) */
    unsigned char record_separator; /* LF (-R) */
    int show_index;                 /* 0 (-n) */
    int raw_output;                 /* 0 (-r) */
    int flush_each_record;          /* 0; 1: the write callback gets each record as it ends */
    int text_writer;                /* JFLAT_WRITE_ESCAPED */
    int lines;                      /* 0: one document; 1: JSON Lines, one text a line (-l) */
    unsigned threads;               /* 0 or 1: in order; more: an fd source of a large regular file
                                       may be read on up to this many threads, with the same
                                       records, result and file offset as in order */
} jflat_flatten_settings;
JFLAT_API void jflat_flatten_settings_init(jflat_flatten_settings *settings); /* defaults */

/* junflat's options; the comment of each field gives its default. */
typedef struct jflat_unflatten_settings {
    size_t size;                    /* sizeof(jflat_unflatten_settings); set by ..._init */
    int compact;                    /* 0 (-c) */
    int flush_each_record;          /* 0 */
    int escaped;                    /* 1: records from the escaping writer */
    unsigned char field_separator;  /* TAB (-F) */
    unsigned char record_separator; /* LF (-R) */
    int lines;                      /* 0; 1: records of jflat's lines mode back to JSON Lines (-l) */
} jflat_unflatten_settings;
JFLAT_API void jflat_unflatten_settings_init(jflat_unflatten_settings *settings); /* defaults */

/* ---- flattener ---------------------------------------------------------------------- */
/* Opaque. One run at a time per handle; handles used on different threads are independent. */
typedef struct jflat_flattener jflat_flattener;

/* allocator NULL: malloc/realloc/free (the allocator is copied). The handle keeps its working
 * memory between runs. Returns JFLAT_OK and *out, or JFLAT_NO_MEMORY / JFLAT_NULL_ARGUMENT with
 * *out NULL. A new handle has the default settings. */
JFLAT_API jflat_result jflat_flattener_new(const jflat_allocator *allocator, jflat_flattener **out);
JFLAT_API void jflat_flattener_free(jflat_flattener *flattener); /* NULL: nothing */
/* Settings are checked here, when set: a refused setting leaves the handle's settings as they
 * were. */
JFLAT_API jflat_result jflat_flattener_configure(jflat_flattener *flattener,
                                                 const jflat_flatten_settings *settings);

/* One document (or, with lines, one JSON Lines input) to records, written through write. */
JFLAT_API jflat_result jflat_flatten(jflat_flattener *flattener, jflat_source source, jflat_write_fn write,
                                     void *context);

/* ---- records as data ---------------------------------------------------------------- */
typedef enum jflat_type {
    JFLAT_TYPE_OBJECT = 'o', JFLAT_TYPE_ARRAY = 'a', JFLAT_TYPE_STRING = 's',
    JFLAT_TYPE_NUMBER = 'n', JFLAT_TYPE_BOOLEAN = 'b', JFLAT_TYPE_NULL = '?'
} jflat_type;

typedef struct jflat_segment {
    const char *name;   /* a member name's decoded bytes (NUL bytes kept); NULL for an index */
    size_t name_length;
    uint64_t index;     /* an array element's index (with or without show_index) */
} jflat_segment;

typedef struct jflat_record {
    int type;                      /* a jflat_type */
    const char *value;             /* decoded: a string's bytes (NUL bytes kept, nothing dropped),
                                      a number's text, true/false/null, "" for a container */
    size_t value_length;
    const jflat_segment *segments; /* the path, outermost first; the root's record has none
                                      (with lines, the line's element step is segment 0) */
    size_t segment_count;
    const char *path;              /* the path as the record renders it */
    size_t path_length;
    const char *record;            /* the whole rendered record, separators included */
    size_t record_length;
} jflat_record;

/* Receives count (1..max_batch) records; the bytes stay valid only during the call. Returns
 * nonzero to go on, 0 to stop (the run then returns JFLAT_STOPPED). */
typedef int (*jflat_records_fn)(void *context, const jflat_record *records, size_t count);

/* One document to records handed over as data, in batches of at most max_batch (0:
 * JFLAT_BAD_ARGUMENT). */
JFLAT_API jflat_result jflat_flatten_records(jflat_flattener *flattener, jflat_source source,
                                             size_t max_batch, jflat_records_fn receive, void *context);

/* Where the last run's failure was found: the byte offset in the input from the first byte read
 * from the source (the offending byte; the input's length for a document cut short; with lines,
 * the first byte of the line at fault), and with lines the line from 1. 0 after JFLAT_OK. */
JFLAT_API uint64_t jflat_flattener_error_offset(const jflat_flattener *flattener);
JFLAT_API uint64_t jflat_flattener_error_line(const jflat_flattener *flattener);

/* ---- unflattener -------------------------------------------------------------------- */
/* Opaque, made, configured and used as a flattener is. */
typedef struct jflat_unflattener jflat_unflattener;
JFLAT_API jflat_result jflat_unflattener_new(const jflat_allocator *allocator, jflat_unflattener **out);
JFLAT_API void jflat_unflattener_free(jflat_unflattener *unflattener); /* NULL: nothing */
JFLAT_API jflat_result jflat_unflattener_configure(jflat_unflattener *unflattener,
                                                   const jflat_unflatten_settings *settings);
/* Records (as jflat writes them under the same settings) back to JSON, written through write. */
JFLAT_API jflat_result jflat_unflatten(jflat_unflattener *unflattener, jflat_source source, jflat_write_fn write,
                                       void *context);
/* After JFLAT_MALFORMED_RECORDS: the record's line from 1, the byte offset of its first byte,
 * and the reason as junflat words it (no newline). 0 / 0 / NULL otherwise. */
JFLAT_API uint64_t jflat_unflattener_error_line(const jflat_unflattener *unflattener);
JFLAT_API uint64_t jflat_unflattener_error_offset(const jflat_unflattener *unflattener);
JFLAT_API const char *jflat_unflattener_error_reason(const jflat_unflattener *unflattener);

#ifdef __cplusplus
}
#endif

#endif
