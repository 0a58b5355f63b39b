/* Flattens the JSON document on standard input into jflat's records on
 * standard output, in-process, through the library's C interface: what
 * "jflat" does with no options. The messages and the exit status are this
 * program's own.
 *
 * Built against the shared library:
 *   cc -o flatten examples/flatten.c $(pkg-config --cflags --libs jflat)
 * or the static one:
 *   cc -o flatten examples/flatten.c $(pkg-config --cflags jflat) \
 *      -Wl,-Bstatic $(pkg-config --libs-only-L --libs-only-l jflat) -Wl,-Bdynamic \
 *      $(pkg-config --static --libs-only-other jflat)
 */
#include <jflat/jflat.h>

#include <inttypes.h>
#include <stdio.h>

static int write_out(void *context, const char *bytes, size_t length) {
    return fwrite(bytes, 1, length, (FILE *)context) == length;
}

int main(void) {
    jflat_flattener *flattener;
    jflat_result result = jflat_flattener_new(NULL, &flattener); /* malloc and free */
    if (result != JFLAT_OK) {
        fprintf(stderr, "flatten: %s\n", jflat_result_message(result));
        return 2;
    }
    /* The defaults: TAB, LF, the escaping writer. */
    result = jflat_flatten(flattener, jflat_source_fd(0), write_out, stdout);
    uint64_t offset = jflat_flattener_error_offset(flattener);
    jflat_flattener_free(flattener);
    if (fflush(stdout) != 0 || result == JFLAT_WRITE_ERROR) {
        fputs("flatten: write error\n", stderr);
        return 2;
    }
    if (result != JFLAT_OK) {
        fprintf(stderr, "flatten: %s (at byte %" PRIu64 ")\n", jflat_result_message(result), offset);
        return 1;
    }
    return 0;
}
