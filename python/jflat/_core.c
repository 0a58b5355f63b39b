/* jflat._core: the Python module's native half, over the library's C interface (jflat/jflat.h).
 *
 * Three kinds of run:
 *   - records_iter: records as Python objects, in batches. The library runs on a thread of its
 *     own, so that it never holds the GIL while it parses and the caller's iterator pulls at its
 *     own pace; the two hand batches to each other through two buffers, which bounds memory by
 *     two batches (plus the longest record).
 *   - flatten / unflatten to memory, a file descriptor or a Python file object: the library runs
 *     on the calling thread with the GIL released, taking it back only to call the file object.
 *
 * Sources are memory (anything with the buffer protocol), a file descriptor, or a Python object
 * with readinto() or read(), called with the GIL held. An exception a file object raises ends
 * the run as a read (or write) error, and is raised again as it was once the run is over. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "jflat/jflat.h"

/* ---- module state --------------------------------------------------------------------- */

static PyObject *invalid_json_type;      /* jflat.InvalidJSON, set by _register */
static PyObject *malformed_records_type; /* jflat.MalformedRecords */
static PyTypeObject *record_type;        /* jflat.Record, a struct sequence */
static PyObject *type_letters[128];      /* the one-letter type strings */

static PyStructSequence_Field record_fields[] = {
    {"path", "the path as the record writes it: .name for a member, [] or [N] for an element"},
    {"type", "the type letter: o object, a array, s string, n number, b boolean, ? null"},
    {"value", "the decoded value: a string's text, a number as written, true/false/null, "
              "or '' for a container"},
    {NULL, NULL}};
static PyStructSequence_Desc record_desc = {
    "jflat.Record",
    "Record(path, type, value): one value of the document, as a named tuple.\n\n"
    "path and value are str, whose bytes that are not UTF-8 are carried as surrogateescape\n"
    "code points (value.encode('utf-8', 'surrogateescape') gives back every byte), or bytes\n"
    "when the run was asked for bytes.",
    record_fields, 3};

/* ---- sources and sinks ---------------------------------------------------------------- */

enum { SOURCE_MEMORY, SOURCE_FD, SOURCE_PYFILE };

/* A Python file object as a source or a sink; the first exception it raises is kept. */
typedef struct pyfile {
    PyObject *file;
    PyObject *method; /* bound readinto/read or write */
    int readinto;     /* method is readinto */
    PyObject *error_type, *error_value, *error_traceback;
    int saved_errno;  /* a failed read(2)/write(2) on a descriptor */
} pyfile;

static void pyfile_keep_error(pyfile *p) {
    if (p->error_type == NULL)
        PyErr_Fetch(&p->error_type, &p->error_value, &p->error_traceback);
    else
        PyErr_Clear();
}

/* Lets go of a memoryview over the library's buffer, which must not outlive the call it was
 * made for; an exception already set is kept as it is. */
static void release_view(PyObject *view) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject *released = PyObject_CallMethod(view, "release", NULL);
    if (released == NULL) PyErr_Clear();
    Py_XDECREF(released);
    Py_DECREF(view);
    PyErr_Restore(type, value, traceback);
}

/* Called by the library with the GIL released. */
static ptrdiff_t pyfile_read(void *context, unsigned char *buffer, size_t capacity) {
    pyfile *p = context;
    ptrdiff_t got = -1;
    PyGILState_STATE state = PyGILState_Ensure();
    if (p->error_type != NULL) goto done;
    if (p->readinto) {
        PyObject *view = PyMemoryView_FromMemory((char *)buffer, (Py_ssize_t)capacity, PyBUF_WRITE);
        if (view == NULL) { pyfile_keep_error(p); goto done; }
        PyObject *n = PyObject_CallOneArg(p->method, view);
        release_view(view);
        if (n == NULL) { pyfile_keep_error(p); goto done; }
        if (n == Py_None) {
            Py_DECREF(n);
            PyErr_SetString(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
            pyfile_keep_error(p);
            goto done;
        }
        Py_ssize_t count = PyLong_AsSsize_t(n);
        Py_DECREF(n);
        if (count == -1 && PyErr_Occurred()) { pyfile_keep_error(p); goto done; }
        if (count < 0 || (size_t)count > capacity) {
            PyErr_SetString(PyExc_OSError, "readinto() returned more than it was asked for");
            pyfile_keep_error(p);
            goto done;
        }
        got = count;
    } else {
        PyObject *data = PyObject_CallFunction(p->method, "n", (Py_ssize_t)capacity);
        if (data == NULL) { pyfile_keep_error(p); goto done; }
        Py_buffer view;
        if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0) {
            Py_DECREF(data);
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "read() of a binary file must return bytes "
                                             "(open the file in binary mode)");
            pyfile_keep_error(p);
            goto done;
        }
        if ((size_t)view.len > capacity) {
            PyBuffer_Release(&view);
            Py_DECREF(data);
            PyErr_SetString(PyExc_OSError, "read() returned more than it was asked for");
            pyfile_keep_error(p);
            goto done;
        }
        memcpy(buffer, view.buf, (size_t)view.len);
        got = view.len;
        PyBuffer_Release(&view);
        Py_DECREF(data);
    }
done:
    PyGILState_Release(state);
    return got;
}

static int pyfile_write(void *context, const char *bytes, size_t length) {
    pyfile *p = context;
    int ok = 0;
    PyGILState_STATE state = PyGILState_Ensure();
    if (p->error_type != NULL) goto done;
    while (length > 0) {
        PyObject *view = PyMemoryView_FromMemory((char *)bytes, (Py_ssize_t)length, PyBUF_READ);
        if (view == NULL) { pyfile_keep_error(p); goto done; }
        PyObject *n = PyObject_CallOneArg(p->method, view);
        release_view(view);
        if (n == NULL) { pyfile_keep_error(p); goto done; }
        /* A raw file may write less than it was given; a text or buffered one returns None or
         * the whole length. */
        Py_ssize_t count = n == Py_None ? (Py_ssize_t)length : PyLong_AsSsize_t(n);
        Py_DECREF(n);
        if (count == -1 && PyErr_Occurred()) { pyfile_keep_error(p); goto done; }
        if (count <= 0 || (size_t)count > length) {
            PyErr_SetString(PyExc_OSError, "write() wrote nothing");
            pyfile_keep_error(p);
            goto done;
        }
        bytes += count;
        length -= (size_t)count;
    }
    ok = 1;
done:
    PyGILState_Release(state);
    return ok;
}

/* A sink that gathers output in memory, for records() and unflatten() to bytes: straight into
 * the bytes object that is returned, so that the output is neither copied once more nor its
 * memory touched twice. The object grows (taking the GIL back for that alone) by doubling. */
typedef struct memory_sink {
    PyObject *object; /* a bytes object of capacity bytes, of which used are written */
    size_t used, capacity;
} memory_sink;

/* Large outputs are written once, front to back: huge pages take a fault per 2 MiB instead of
 * per 4 KiB, which is most of the cost of filling fresh memory. Advice only: where the system
 * has none, nothing changes. */
static void memory_advise(memory_sink *m) {
#ifdef MADV_HUGEPAGE
    const uintptr_t huge = 2u << 20;
    if (m->capacity < 4 * huge) return;
    uintptr_t start = (uintptr_t)PyBytes_AS_STRING(m->object);
    uintptr_t end = (start + m->capacity) & ~(huge - 1);
    start = (start + huge - 1) & ~(huge - 1);
    if (end > start) madvise((void *)start, end - start, MADV_HUGEPAGE);
#else
    (void)m;
#endif
}

static int memory_grow(memory_sink *m, size_t capacity) {
    if (capacity > (size_t)PY_SSIZE_T_MAX) return 0;
    PyGILState_STATE state = PyGILState_Ensure();
    int ok = _PyBytes_Resize(&m->object, (Py_ssize_t)capacity) == 0;
    if (!ok) PyErr_Clear(); /* the run reports it: memory refused */
    PyGILState_Release(state);
    if (ok) {
        m->capacity = capacity;
        memory_advise(m);
    }
    return ok;
}

static int memory_write(void *context, const char *bytes, size_t length) {
    memory_sink *m = context;
    if (m->object == NULL) return 0;
    if (length > m->capacity - m->used) {
        size_t capacity = m->capacity ? m->capacity : 65536;
        while (capacity - m->used < length) {
            if (capacity > SIZE_MAX / 2) return 0;
            capacity *= 2;
        }
        if (!memory_grow(m, capacity)) return 0;
    }
    memcpy(PyBytes_AS_STRING(m->object) + m->used, bytes, length);
    m->used += length;
    return 1;
}

/* Output to a Python file object goes through a buffer of its own, so that the object is called
 * once per 256 KiB and not once per record. */
typedef struct buffered_pyfile {
    pyfile *file;
    char *bytes;
    size_t used, capacity;
} buffered_pyfile;

static int buffered_flush(buffered_pyfile *b) {
    if (b->used == 0) return 1;
    int ok = pyfile_write(b->file, b->bytes, b->used);
    b->used = 0;
    return ok;
}

static int buffered_write(void *context, const char *bytes, size_t length) {
    buffered_pyfile *b = context;
    if (length >= b->capacity) return buffered_flush(b) && pyfile_write(b->file, bytes, length);
    if (length > b->capacity - b->used && !buffered_flush(b)) return 0;
    memcpy(b->bytes + b->used, bytes, length);
    b->used += length;
    return 1;
}

typedef struct fd_sink {
    int fd;
    int saved_errno;
} fd_sink;

static int fd_write(void *context, const char *bytes, size_t length) {
    fd_sink *s = context;
    while (length > 0) {
        ssize_t n = write(s->fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            s->saved_errno = errno;
            return 0;
        }
        bytes += n;
        length -= (size_t)n;
    }
    return 1;
}

/* A source from the arguments (kind, object): memory keeps a buffer view, a descriptor is read
 * as it is, a file object through readinto or read. */
typedef struct source_holder {
    int kind;
    Py_buffer view;
    int have_view;
    int fd;
    pyfile file;
} source_holder;

static int source_open(source_holder *s, int kind, PyObject *object) {
    memset(s, 0, sizeof *s);
    s->kind = kind;
    s->fd = -1;
    switch (kind) {
    case SOURCE_MEMORY:
        if (PyObject_GetBuffer(object, &s->view, PyBUF_SIMPLE) != 0) return -1;
        s->have_view = 1;
        return 0;
    case SOURCE_FD:
        s->fd = PyObject_AsFileDescriptor(object);
        return s->fd < 0 ? -1 : 0;
    case SOURCE_PYFILE:
        s->file.file = object;
        Py_INCREF(object);
        if (PyObject_HasAttrString(object, "readinto")) {
            s->file.method = PyObject_GetAttrString(object, "readinto");
            s->file.readinto = 1;
        } else {
            s->file.method = PyObject_GetAttrString(object, "read");
        }
        if (s->file.method == NULL) {
            Py_CLEAR(s->file.file);
            return -1;
        }
        return 0;
    }
    PyErr_SetString(PyExc_ValueError, "unknown source kind");
    return -1;
}

static jflat_source source_of(source_holder *s) {
    switch (s->kind) {
    case SOURCE_MEMORY: return jflat_source_memory(s->view.buf, (size_t)s->view.len);
    case SOURCE_FD: return jflat_source_fd(s->fd);
    default: return jflat_source_callback(pyfile_read, &s->file);
    }
}

static void pyfile_close(pyfile *p) {
    Py_CLEAR(p->method);
    Py_CLEAR(p->file);
    Py_CLEAR(p->error_type);
    Py_CLEAR(p->error_value);
    Py_CLEAR(p->error_traceback);
}

static void source_close(source_holder *s) {
    if (s->have_view) PyBuffer_Release(&s->view);
    s->have_view = 0;
    pyfile_close(&s->file);
}

/* Raises the file object's own exception, if it raised one. */
static int pyfile_reraise(pyfile *p) {
    if (p->error_type == NULL) return 0;
    PyErr_Restore(p->error_type, p->error_value, p->error_traceback);
    p->error_type = p->error_value = p->error_traceback = NULL;
    return 1;
}

/* ---- settings ------------------------------------------------------------------------- */

static int raise_settings(jflat_result result) {
    PyErr_SetString(PyExc_ValueError, jflat_result_message(result));
    return -1;
}

/* Settings from Python: (indices, raw, lines, threads, field_separator, record_separator,
 * stripped), separators as ints. */
static int flattener_for(jflat_flattener **out, int indices, int raw, int lines, unsigned threads,
                         int field_separator, int record_separator, int stripped) {
    jflat_flatten_settings settings;
    jflat_flatten_settings_init(&settings);
    settings.show_index = indices;
    settings.raw_output = raw;
    settings.lines = lines;
    settings.threads = threads;
    settings.field_separator = (unsigned char)field_separator;
    settings.record_separator = (unsigned char)record_separator;
    settings.text_writer = stripped ? JFLAT_WRITE_STRIPPED : JFLAT_WRITE_ESCAPED;
    jflat_result result = jflat_flattener_new(NULL, out);
    if (result == JFLAT_NO_MEMORY) {
        PyErr_NoMemory();
        return -1;
    }
    if (result != JFLAT_OK) return raise_settings(result);
    result = jflat_flattener_configure(*out, &settings);
    if (result != JFLAT_OK) {
        jflat_flattener_free(*out);
        *out = NULL;
        return raise_settings(result);
    }
    return 0;
}

/* ---- failures ------------------------------------------------------------------------- */

/* Raises what a failed flattening means. The file object's own exception comes first: it is
 * what stopped the run. */
static void raise_flatten_failure(jflat_result result, const jflat_flattener *flattener, pyfile *file,
                                  int read_errno, int write_errno, int lines) {
    if (file != NULL && pyfile_reraise(file)) return;
    switch (result) {
    case JFLAT_INVALID_JSON:
    case JFLAT_TOO_DEEP:
    case JFLAT_NUMBER_TOO_LONG: {
        unsigned long long offset = jflat_flattener_error_offset(flattener);
        unsigned long long line = jflat_flattener_error_line(flattener);
        const char *reason = jflat_result_message(result);
        PyObject *message = lines && line
            ? PyUnicode_FromFormat("invalid JSON on line %llu (byte %llu): %s", line, offset, reason)
            : PyUnicode_FromFormat("invalid JSON at byte %llu: %s", offset, reason);
        if (message == NULL) return;
        PyObject *error = PyObject_CallFunction(invalid_json_type, "OKKs", message, offset,
                                                lines ? line : 0ULL, reason);
        Py_DECREF(message);
        if (error != NULL) {
            PyErr_SetObject(invalid_json_type, error);
            Py_DECREF(error);
        }
        return;
    }
    case JFLAT_NO_MEMORY:
        PyErr_NoMemory();
        return;
    case JFLAT_READ_ERROR:
        if (read_errno) {
            errno = read_errno;
            PyErr_SetFromErrno(PyExc_OSError);
        } else {
            PyErr_SetString(PyExc_OSError, "read error");
        }
        return;
    case JFLAT_WRITE_ERROR:
        if (write_errno) {
            errno = write_errno;
            PyErr_SetFromErrno(PyExc_OSError);
        } else {
            PyErr_SetString(PyExc_OSError, "write error");
        }
        return;
    default:
        PyErr_SetString(PyExc_RuntimeError, jflat_result_message(result));
    }
}

/* ---- records as Python objects -------------------------------------------------------- */

/* A batch: the records' bytes in one block, and where each record's parts are. */
typedef struct entry {
    size_t path, path_length, value, value_length;
    char type;
} entry;

typedef struct batch {
    char *bytes;
    size_t used, capacity;
    entry *entries;
    size_t count, entry_capacity;
} batch;

enum { BATCH_RECORDS = 4096, BATCH_BYTES = 256 * 1024, LIBRARY_BATCH = 256 };

typedef struct records_iter {
    PyObject_HEAD
    /* Owned by the Python side. */
    source_holder source;
    int close_fd;   /* the descriptor was opened for this run */
    int as_bytes;
    int lines;
    int started, finished;
    batch *current; /* being handed out */
    size_t next;
    /* Shared with the library's thread, under lock. */
    pthread_mutex_t lock;
    pthread_cond_t changed;
    pthread_t thread;
    batch batches[2];
    batch *full;    /* handed over, waiting for the Python side */
    batch *spare;   /* given back by the Python side */
    int stop;       /* the Python side gave up */
    int done;       /* the run is over; result holds its outcome */
    jflat_result result;
    jflat_flattener *flattener;
    batch *filling; /* the library's thread's own */
    int out_of_memory; /* a batch could not grow */
} records_iter;

static int batch_reserve(batch *b, size_t bytes) {
    if (bytes <= b->capacity - b->used) return 1;
    size_t capacity = b->capacity ? b->capacity : BATCH_BYTES;
    while (capacity - b->used < bytes) {
        if (capacity > SIZE_MAX / 2) return 0;
        capacity *= 2;
    }
    char *grown = PyMem_RawRealloc(b->bytes, capacity);
    if (grown == NULL) return 0;
    b->bytes = grown;
    b->capacity = capacity;
    return 1;
}

/* A batch that grew past its usual size for one long record goes back to that size once it has
 * been read, so that memory follows the longest record only while it is needed. */
static void batch_reset(batch *b) {
    b->used = 0;
    b->count = 0;
    if (b->capacity > 4 * BATCH_BYTES) {
        PyMem_RawFree(b->bytes);
        b->bytes = NULL;
        b->capacity = 0;
    }
}

/* Hands the filled batch over and takes the spare one; 0 when the Python side has stopped. */
static int hand_over(records_iter *it) {
    pthread_mutex_lock(&it->lock);
    while (it->full != NULL && !it->stop) pthread_cond_wait(&it->changed, &it->lock);
    if (it->stop) {
        pthread_mutex_unlock(&it->lock);
        return 0;
    }
    it->full = it->filling;
    pthread_cond_broadcast(&it->changed);
    while (it->spare == NULL && !it->stop) pthread_cond_wait(&it->changed, &it->lock);
    if (it->stop) {
        it->filling = NULL;
        pthread_mutex_unlock(&it->lock);
        return 0;
    }
    it->filling = it->spare;
    it->spare = NULL;
    pthread_mutex_unlock(&it->lock);
    return 1;
}

static int receive_records(void *context, const jflat_record *records, size_t count) {
    records_iter *it = context;
    batch *b = it->filling;
    for (size_t i = 0; i < count; i++) {
        const jflat_record *r = &records[i];
        if (b->count == b->entry_capacity) {
            size_t capacity = b->entry_capacity ? b->entry_capacity * 2 : BATCH_RECORDS;
            entry *grown = PyMem_RawRealloc(b->entries, capacity * sizeof *grown);
            if (grown == NULL) {
                it->out_of_memory = 1;
                return 0;
            }
            b->entries = grown;
            b->entry_capacity = capacity;
        }
        if (!batch_reserve(b, r->path_length + r->value_length)) {
            it->out_of_memory = 1;
            return 0;
        }
        entry *e = &b->entries[b->count++];
        e->type = (char)r->type;
        e->path = b->used;
        e->path_length = r->path_length;
        memcpy(b->bytes + b->used, r->path, r->path_length);
        b->used += r->path_length;
        e->value = b->used;
        e->value_length = r->value_length;
        memcpy(b->bytes + b->used, r->value, r->value_length);
        b->used += r->value_length;
        if (b->count >= BATCH_RECORDS || b->used >= BATCH_BYTES) {
            if (!hand_over(it)) return 0;
            b = it->filling;
        }
    }
    return 1;
}


static void *run_records(void *context) {
    records_iter *it = context;
    jflat_result result = jflat_flatten_records(it->flattener, source_of(&it->source), LIBRARY_BATCH,
                                                receive_records, it);
    pthread_mutex_lock(&it->lock);
    /* The last records go over before the outcome, so that everything before a failure is
     * yielded before it is raised. */
    while (it->full != NULL && !it->stop && it->filling != NULL && it->filling->count > 0)
        pthread_cond_wait(&it->changed, &it->lock);
    if (!it->stop && it->filling != NULL && it->filling->count > 0) it->full = it->filling;
    it->done = 1;
    it->result = it->out_of_memory ? JFLAT_NO_MEMORY : result;
    pthread_cond_broadcast(&it->changed);
    pthread_mutex_unlock(&it->lock);
    return NULL;
}


static PyTypeObject records_iter_type;

/* Ends the library's thread: stops it where it is and waits for it. */
static void records_iter_join(records_iter *it) {
    if (!it->started) return;
    it->started = 0;
    Py_BEGIN_ALLOW_THREADS
    pthread_mutex_lock(&it->lock);
    it->stop = 1;
    pthread_cond_broadcast(&it->changed);
    pthread_mutex_unlock(&it->lock);
    pthread_join(it->thread, NULL);
    Py_END_ALLOW_THREADS
}

static void records_iter_release(records_iter *it) {
    records_iter_join(it);
    jflat_flattener_free(it->flattener);
    it->flattener = NULL;
    if (it->close_fd && it->source.fd >= 0) close(it->source.fd);
    it->close_fd = 0;
    it->source.fd = -1;
    source_close(&it->source);
    for (int i = 0; i < 2; i++) {
        PyMem_RawFree(it->batches[i].bytes);
        PyMem_RawFree(it->batches[i].entries);
        memset(&it->batches[i], 0, sizeof it->batches[i]);
    }
    it->finished = 1;
}

static void records_iter_dealloc(records_iter *it) {
    records_iter_release(it);
    pthread_mutex_destroy(&it->lock);
    pthread_cond_destroy(&it->changed);
    Py_TYPE(it)->tp_free((PyObject *)it);
}

static PyObject *text_of(const char *bytes, size_t length, int as_bytes) {
    if (as_bytes) return PyBytes_FromStringAndSize(bytes, (Py_ssize_t)length);
    return PyUnicode_DecodeUTF8(bytes, (Py_ssize_t)length, "surrogateescape");
}

static PyObject *records_iter_next(records_iter *it) {
    if (it->finished) return NULL;
    if (it->current == NULL || it->next == it->current->count) {
        batch *wanted = NULL;
        int done = 0;
        jflat_result result = JFLAT_OK;
        Py_BEGIN_ALLOW_THREADS
        pthread_mutex_lock(&it->lock);
        if (it->current != NULL) {
            batch_reset(it->current);
            it->spare = it->current;
            pthread_cond_broadcast(&it->changed);
        }
        while (it->full == NULL && !it->done) pthread_cond_wait(&it->changed, &it->lock);
        if (it->full != NULL) {
            wanted = it->full;
            it->full = NULL;
            pthread_cond_broadcast(&it->changed);
        } else {
            done = 1;
            result = it->result;
        }
        pthread_mutex_unlock(&it->lock);
        Py_END_ALLOW_THREADS
        it->current = wanted;
        it->next = 0;
        if (done) {
            it->current = NULL;
            pthread_join(it->thread, NULL);
            it->started = 0;
            if (result != JFLAT_OK)
                raise_flatten_failure(result, it->flattener, &it->source.file, 0, 0, it->lines);
            records_iter_release(it);
            return NULL;
        }
    }
    const entry *e = &it->current->entries[it->next++];
    const char *bytes = it->current->bytes;
    PyObject *record = PyStructSequence_New(record_type);
    if (record == NULL) return NULL;
    PyObject *path = text_of(bytes + e->path, e->path_length, it->as_bytes);
    PyObject *value = text_of(bytes + e->value, e->value_length, it->as_bytes);
    PyObject *type = type_letters[(unsigned char)e->type & 127];
    if (path == NULL || value == NULL || type == NULL) {
        Py_XDECREF(path);
        Py_XDECREF(value);
        Py_DECREF(record);
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "unknown record type");
        return NULL;
    }
    Py_INCREF(type);
    PyStructSequence_SET_ITEM(record, 0, path);
    PyStructSequence_SET_ITEM(record, 1, type);
    PyStructSequence_SET_ITEM(record, 2, value);
    return record;
}

/* close(): stops the run where it is; the iterator then yields nothing more. */
static PyObject *records_iter_close(records_iter *it, PyObject *unused) {
    (void)unused;
    records_iter_release(it);
    Py_RETURN_NONE;
}

static PyObject *records_iter_enter(PyObject *it, PyObject *unused) {
    (void)unused;
    Py_INCREF(it);
    return it;
}

static PyObject *records_iter_exit(records_iter *it, PyObject *args) {
    (void)args;
    records_iter_release(it);
    Py_RETURN_FALSE;
}

static PyMethodDef records_iter_methods[] = {
    {"close", (PyCFunction)records_iter_close, METH_NOARGS,
     "Stop reading: the records not yet yielded are dropped and the source is let go."},
    {"__enter__", records_iter_enter, METH_NOARGS, NULL},
    {"__exit__", (PyCFunction)records_iter_exit, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL}};

static PyTypeObject records_iter_type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "jflat.RecordIterator",
    .tp_basicsize = sizeof(records_iter),
    .tp_dealloc = (destructor)records_iter_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The records of one run, read as they are asked for. close() (or leaving a with\n"
              "block) stops the run early; so does dropping the iterator.",
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = (iternextfunc)records_iter_next,
    .tp_methods = records_iter_methods,
};

/* records_iter(kind, source, close_fd, as_bytes, indices, raw, lines, threads, fs, rs, stripped) */
static PyObject *core_records_iter(PyObject *self, PyObject *args) {
    (void)self;
    int kind, close_fd, as_bytes, indices, raw, lines, fs, rs, stripped;
    unsigned threads;
    PyObject *object;
    if (!PyArg_ParseTuple(args, "iOpppppIiip", &kind, &object, &close_fd, &as_bytes, &indices, &raw,
                          &lines, &threads, &fs, &rs, &stripped))
        return NULL;
    records_iter *it = PyObject_New(records_iter, &records_iter_type);
    if (it == NULL) return NULL;
    memset((char *)it + sizeof(PyObject), 0, sizeof *it - sizeof(PyObject));
    it->source.fd = -1;
    pthread_mutex_init(&it->lock, NULL);
    pthread_cond_init(&it->changed, NULL);
    it->as_bytes = as_bytes;
    it->lines = lines;
    if (source_open(&it->source, kind, object) != 0) {
        it->finished = 1;
        Py_DECREF(it);
        return NULL;
    }
    it->close_fd = close_fd;
    if (flattener_for(&it->flattener, indices, raw, lines, threads, fs, rs, stripped) != 0) {
        Py_DECREF(it);
        return NULL;
    }
    it->filling = &it->batches[0];
    it->spare = &it->batches[1];
    if (pthread_create(&it->thread, NULL, run_records, it) != 0) {
        PyErr_SetString(PyExc_OSError, "cannot start a thread");
        Py_DECREF(it);
        return NULL;
    }
    it->started = 1;
    return (PyObject *)it;
}

/* ---- rendered runs -------------------------------------------------------------------- */

enum { SINK_MEMORY, SINK_FD, SINK_PYFILE };

typedef struct sink_holder {
    int kind;
    memory_sink memory;
    fd_sink fd;
    pyfile file;
    buffered_pyfile buffered;
} sink_holder;

/* expected: how many bytes the output is likely to take (0: unknown). */
static int sink_open(sink_holder *s, int kind, PyObject *object, size_t expected) {
    memset(s, 0, sizeof *s);
    s->kind = kind;
    if (kind == SINK_MEMORY) {
        s->memory.capacity = expected < 65536 ? 65536 : expected;
        s->memory.object = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)s->memory.capacity);
        if (s->memory.object == NULL) return -1;
        memory_advise(&s->memory);
        return 0;
    }
    if (kind == SINK_FD) {
        s->fd.fd = PyObject_AsFileDescriptor(object);
        return s->fd.fd < 0 ? -1 : 0;
    }
    if (kind == SINK_PYFILE) {
        s->file.method = PyObject_GetAttrString(object, "write");
        if (s->file.method == NULL) return -1;
        s->file.file = object;
        Py_INCREF(object);
        s->buffered.file = &s->file;
        s->buffered.capacity = 256 * 1024;
        s->buffered.bytes = PyMem_RawMalloc(s->buffered.capacity);
        if (s->buffered.bytes == NULL) {
            PyErr_NoMemory();
            return -1;
        }
    }
    return 0;
}

static jflat_write_fn sink_write(sink_holder *s) {
    return s->kind == SINK_MEMORY ? memory_write : s->kind == SINK_FD ? fd_write : buffered_write;
}

static void *sink_context(sink_holder *s) {
    return s->kind == SINK_MEMORY ? (void *)&s->memory : s->kind == SINK_FD ? (void *)&s->fd
                                                                           : (void *)&s->buffered;
}

static void sink_close(sink_holder *s) {
    Py_CLEAR(s->memory.object);
    PyMem_RawFree(s->buffered.bytes);
    pyfile_close(&s->file);
}

/* What a finished run returns: the bytes for memory, else None. */
static PyObject *sink_result(sink_holder *s) {
    if (s->kind != SINK_MEMORY) Py_RETURN_NONE;
    if (s->memory.object == NULL || _PyBytes_Resize(&s->memory.object, (Py_ssize_t)s->memory.used) != 0)
        return NULL;
    PyObject *out = s->memory.object;
    s->memory.object = NULL;
    return out;
}

/* flatten(kind, source, sink_kind, sink, indices, raw, lines, threads, fs, rs, stripped) */
static PyObject *core_flatten(PyObject *self, PyObject *args) {
    (void)self;
    int kind, sink_kind, indices, raw, lines, fs, rs, stripped;
    unsigned threads;
    PyObject *object, *sink_object;
    if (!PyArg_ParseTuple(args, "iOiOpppIiip", &kind, &object, &sink_kind, &sink_object, &indices, &raw,
                          &lines, &threads, &fs, &rs, &stripped))
        return NULL;
    jflat_flattener *flattener = NULL;
    if (flattener_for(&flattener, indices, raw, lines, threads, fs, rs, stripped) != 0) return NULL;
    source_holder source;
    sink_holder sink;
    PyObject *out = NULL;
    if (source_open(&source, kind, object) != 0) {
        jflat_flattener_free(flattener);
        return NULL;
    }
    /* Records take some 2 to 6 times their document's bytes. */
    if (sink_open(&sink, sink_kind, sink_object, source.kind == SOURCE_MEMORY ? 3 * (size_t)source.view.len : 0) != 0)
        goto end;
    jflat_result result;
    Py_BEGIN_ALLOW_THREADS
    result = jflat_flatten(flattener, source_of(&source), sink_write(&sink), sink_context(&sink));
    if (sink.kind == SINK_PYFILE && !buffered_flush(&sink.buffered) && result == JFLAT_OK)
        result = JFLAT_WRITE_ERROR;
    Py_END_ALLOW_THREADS
    if (result != JFLAT_OK) {
        /* The file object that failed is the one to blame, whichever it was. */
        if (!pyfile_reraise(&sink.file))
            raise_flatten_failure(result, flattener, &source.file, 0, sink.fd.saved_errno, lines);
        goto end;
    }
    out = sink_result(&sink);
end:
    sink_close(&sink);
    source_close(&source);
    jflat_flattener_free(flattener);
    return out;
}

/* unflatten(kind, source, sink_kind, sink, compact, lines, escaped, fs, rs) */
static PyObject *core_unflatten(PyObject *self, PyObject *args) {
    (void)self;
    int kind, sink_kind, compact, lines, escaped, fs, rs;
    PyObject *object, *sink_object;
    if (!PyArg_ParseTuple(args, "iOiOpppii", &kind, &object, &sink_kind, &sink_object, &compact, &lines,
                          &escaped, &fs, &rs))
        return NULL;
    jflat_unflatten_settings settings;
    jflat_unflatten_settings_init(&settings);
    settings.compact = compact;
    settings.lines = lines;
    settings.escaped = escaped;
    settings.field_separator = (unsigned char)fs;
    settings.record_separator = (unsigned char)rs;
    jflat_unflattener *unflattener = NULL;
    jflat_result result = jflat_unflattener_new(NULL, &unflattener);
    if (result != JFLAT_OK) return result == JFLAT_NO_MEMORY ? PyErr_NoMemory() : NULL;
    result = jflat_unflattener_configure(unflattener, &settings);
    if (result != JFLAT_OK) {
        jflat_unflattener_free(unflattener);
        raise_settings(result);
        return NULL;
    }
    source_holder source;
    sink_holder sink;
    PyObject *out = NULL;
    if (source_open(&source, kind, object) != 0) {
        jflat_unflattener_free(unflattener);
        return NULL;
    }
    if (sink_open(&sink, sink_kind, sink_object, source.kind == SOURCE_MEMORY ? (size_t)source.view.len / 2 : 0) != 0)
        goto end;
    Py_BEGIN_ALLOW_THREADS
    result = jflat_unflatten(unflattener, source_of(&source), sink_write(&sink), sink_context(&sink));
    if (sink.kind == SINK_PYFILE && !buffered_flush(&sink.buffered) && result == JFLAT_OK)
        result = JFLAT_WRITE_ERROR;
    Py_END_ALLOW_THREADS
    if (result != JFLAT_OK) {
        if (pyfile_reraise(&sink.file) || pyfile_reraise(&source.file)) goto end;
        if (result == JFLAT_MALFORMED_RECORDS) {
            unsigned long long line = jflat_unflattener_error_line(unflattener);
            unsigned long long offset = jflat_unflattener_error_offset(unflattener);
            const char *reason = jflat_unflattener_error_reason(unflattener);
            if (reason == NULL) reason = "malformed record";
            PyObject *message = PyUnicode_FromFormat("line %llu: %s", line, reason);
            if (message != NULL) {
                PyObject *error = PyObject_CallFunction(malformed_records_type, "OKKs", message, line,
                                                        offset, reason);
                Py_DECREF(message);
                if (error != NULL) {
                    PyErr_SetObject(malformed_records_type, error);
                    Py_DECREF(error);
                }
            }
        } else {
            raise_flatten_failure(result, NULL, NULL, 0, sink.fd.saved_errno, 0);
        }
        goto end;
    }
    out = sink_result(&sink);
end:
    sink_close(&sink);
    source_close(&source);
    jflat_unflattener_free(unflattener);
    return out;
}

static PyObject *core_register(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *invalid, *malformed;
    if (!PyArg_ParseTuple(args, "OO", &invalid, &malformed)) return NULL;
    Py_XSETREF(invalid_json_type, Py_NewRef(invalid));
    Py_XSETREF(malformed_records_type, Py_NewRef(malformed));
    Py_RETURN_NONE;
}

static PyObject *core_library_version(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    return PyUnicode_FromString(jflat_version());
}

static PyMethodDef core_methods[] = {
    {"records_iter", core_records_iter, METH_VARARGS, "records as Python objects (see jflat.flatten)"},
    {"flatten", core_flatten, METH_VARARGS, "rendered records to memory, a descriptor or a file"},
    {"unflatten", core_unflatten, METH_VARARGS, "records back to JSON"},
    {"_register", core_register, METH_VARARGS, "the exception classes the module raises"},
    {"library_version", core_library_version, METH_NOARGS, "the C library's version"},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef core_module = {PyModuleDef_HEAD_INIT, "jflat._core",
                                         "The native half of the jflat package.", -1, core_methods,
                                         NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__core(void) {
    PyObject *module = PyModule_Create(&core_module);
    if (module == NULL) return NULL;
    if (PyType_Ready(&records_iter_type) < 0) return NULL;
    record_type = PyStructSequence_NewType(&record_desc);
    if (record_type == NULL) return NULL;
    const char letters[] = "oasnb?";
    for (const char *c = letters; *c; c++) {
        type_letters[(unsigned char)*c] = PyUnicode_FromStringAndSize(c, 1);
        if (type_letters[(unsigned char)*c] == NULL) return NULL;
        PyUnicode_InternInPlace(&type_letters[(unsigned char)*c]);
    }
    Py_INCREF(record_type);
    PyModule_AddObject(module, "Record", (PyObject *)record_type);
    Py_INCREF(&records_iter_type);
    PyModule_AddObject(module, "RecordIterator", (PyObject *)&records_iter_type);
    PyModule_AddIntConstant(module, "SOURCE_MEMORY", SOURCE_MEMORY);
    PyModule_AddIntConstant(module, "SOURCE_FD", SOURCE_FD);
    PyModule_AddIntConstant(module, "SOURCE_PYFILE", SOURCE_PYFILE);
    PyModule_AddIntConstant(module, "SINK_MEMORY", SINK_MEMORY);
    PyModule_AddIntConstant(module, "SINK_FD", SINK_FD);
    PyModule_AddIntConstant(module, "SINK_PYFILE", SINK_PYFILE);
    return module;
}
