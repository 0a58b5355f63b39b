#!/usr/bin/env python3
"""Prints jflat's records of a JSON document, through the shared library
libjflat.so.1 loaded with ctypes: nothing is compiled.

    python3 examples/records.py [DOCUMENT]   (standard input without one)

The records come from the library as data, in batches (records() below
gives each one's type, path segments, decoded value and rendered record);
this program prints the rendered ones, which are jflat's bytes. The library
is found as the system finds shared libraries (LD_LIBRARY_PATH, then the
system's places); JFLAT_LIBRARY names another file. Exits 1, with the
library's message after the records before the fault, when the document is
not one jflat takes.
"""
import ctypes
import os
import sys

library = ctypes.CDLL(os.environ.get("JFLAT_LIBRARY", "libjflat.so.1"))


# The structs of jflat.h, field for field.
class Source(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("size", ctypes.c_size_t),
        ("fd", ctypes.c_int),
        ("read", ctypes.c_void_p),
        ("context", ctypes.c_void_p),
    ]


class Segment(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.POINTER(ctypes.c_char)),
        ("name_length", ctypes.c_size_t),
        ("index", ctypes.c_uint64),
    ]


class Record(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("value", ctypes.POINTER(ctypes.c_char)),
        ("value_length", ctypes.c_size_t),
        ("segment_count", ctypes.c_size_t),
        ("outer", ctypes.POINTER(Segment)),
        ("last", Segment),
        ("path", ctypes.POINTER(ctypes.c_char)),
        ("path_length", ctypes.c_size_t),
        ("record", ctypes.POINTER(ctypes.c_char)),
        ("record_length", ctypes.c_size_t),
    ]


RECEIVE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(Record), ctypes.c_size_t)

library.jflat_flattener_new.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
library.jflat_flattener_new.restype = ctypes.c_int
library.jflat_flattener_free.argtypes = [ctypes.c_void_p]
library.jflat_flattener_free.restype = None
library.jflat_source_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
library.jflat_source_memory.restype = Source
library.jflat_flatten_records.argtypes = [ctypes.c_void_p, Source, ctypes.c_size_t, RECEIVE, ctypes.c_void_p]
library.jflat_flatten_records.restype = ctypes.c_int
library.jflat_flattener_error_offset.argtypes = [ctypes.c_void_p]
library.jflat_flattener_error_offset.restype = ctypes.c_uint64
library.jflat_result_message.argtypes = [ctypes.c_int]
library.jflat_result_message.restype = ctypes.c_char_p
JFLAT_OK = 0
BATCH = 256  # records a call from the library


class Invalid(ValueError):
    """A document jflat does not take (the records before the fault were
    handed over)."""


def copied(pointer, length):
    return ctypes.string_at(pointer, length) if length else b""


def each_record(document, handle):
    """Calls handle with each record of document (bytes), in order, as a
    dict: type (its letter), path (member names as bytes, array indices as
    ints), value (decoded bytes) and record (rendered as jflat writes it:
    TAB, LF, escaped)."""
    flattener = ctypes.c_void_p()
    result = library.jflat_flattener_new(None, ctypes.byref(flattener))
    if result != JFLAT_OK:
        raise MemoryError(library.jflat_result_message(result).decode())
    def receive(_context, batch, count):
        # The bytes are the library's only during the call: copied out.
        for record in batch[:count]:
            # The container's steps are shared by the batch's records under
            # it; the value's own step is the last, in the record itself.
            count = record.segment_count
            steps = (record.outer[:count - 1] + [record.last]) if count else []
            path = [copied(s.name, s.name_length) if s.name else s.index for s in steps]
            handle({
                "type": chr(record.type),
                "path": path,
                "value": copied(record.value, record.value_length),
                "record": copied(record.record, record.record_length),
            })
        return 1

    callback = RECEIVE(receive)  # kept alive for the whole call
    buffer = ctypes.create_string_buffer(document, len(document))
    try:
        source = library.jflat_source_memory(buffer, len(document))
        result = library.jflat_flatten_records(flattener, source, BATCH, callback, None)
        offset = library.jflat_flattener_error_offset(flattener)
    finally:
        library.jflat_flattener_free(flattener)
    if result != JFLAT_OK:
        message = "%s (at byte %d)" % (library.jflat_result_message(result).decode(), offset)
        raise Invalid(message)


def records(document):
    """The records of document, as each_record gives them, in a list."""
    found = []
    each_record(document, found.append)
    return found


def main():
    if len(sys.argv) > 1:
        with open(sys.argv[1], "rb") as file:
            document = file.read()
    else:
        document = sys.stdin.buffer.read()
    out = sys.stdout.buffer
    try:
        each_record(document, lambda record: out.write(record["record"]))
    except Invalid as fault:
        # As jflat does: the records before the fault, then the message.
        out.flush()
        print("records.py: %s" % fault, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
