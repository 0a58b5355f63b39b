#!/usr/bin/env python3
"""Prints jflat's records of a JSON document, through the shared library
libjflat.so.1 loaded with ctypes: nothing is compiled.

    python3 examples/records.py [DOCUMENT]   (standard input without one)

The library is found as the system finds shared libraries (LD_LIBRARY_PATH,
then the system's places); JFLAT_LIBRARY names another file. Exits 1, with
the library's message after the records before the fault, when the document
is not one jflat takes.
"""
import ctypes
import os
import sys

library = ctypes.CDLL(os.environ.get("JFLAT_LIBRARY", "libjflat.so.1"))


class Source(ctypes.Structure):
    # jflat_source, as jflat.h declares it; made by jflat_source_memory.
    _fields_ = [
        ("kind", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("size", ctypes.c_size_t),
        ("fd", ctypes.c_int),
        ("read", ctypes.c_void_p),
        ("context", ctypes.c_void_p),
    ]


WRITE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ctypes.c_char), ctypes.c_size_t)

library.jflat_flattener_new.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
library.jflat_flattener_new.restype = ctypes.c_int
library.jflat_flattener_free.argtypes = [ctypes.c_void_p]
library.jflat_flattener_free.restype = None
library.jflat_source_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
library.jflat_source_memory.restype = Source
library.jflat_flatten.argtypes = [ctypes.c_void_p, Source, WRITE, ctypes.c_void_p]
library.jflat_flatten.restype = ctypes.c_int
library.jflat_flattener_error_offset.argtypes = [ctypes.c_void_p]
library.jflat_flattener_error_offset.restype = ctypes.c_uint64
library.jflat_result_message.argtypes = [ctypes.c_int]
library.jflat_result_message.restype = ctypes.c_char_p
JFLAT_OK = 0


class Invalid(ValueError):
    """A document jflat does not take; records holds those before the fault."""

    def __init__(self, message, records):
        super().__init__(message)
        self.records = records


def records(document):
    """jflat's records of document (bytes), as bytes: TAB, LF, escaped."""
    flattener = ctypes.c_void_p()
    result = library.jflat_flattener_new(None, ctypes.byref(flattener))
    if result != JFLAT_OK:
        raise MemoryError(library.jflat_result_message(result).decode())
    pieces = []

    def write(_context, data, length):
        pieces.append(ctypes.string_at(data, length))
        return 1

    callback = WRITE(write)  # kept alive for the whole call
    buffer = ctypes.create_string_buffer(document, len(document))
    try:
        result = library.jflat_flatten(flattener, library.jflat_source_memory(buffer, len(document)), callback, None)
        offset = library.jflat_flattener_error_offset(flattener)
    finally:
        library.jflat_flattener_free(flattener)
    if result != JFLAT_OK:
        message = "%s (at byte %d)" % (library.jflat_result_message(result).decode(), offset)
        raise Invalid(message, b"".join(pieces))
    return b"".join(pieces)


def main():
    if len(sys.argv) > 1:
        with open(sys.argv[1], "rb") as file:
            document = file.read()
    else:
        document = sys.stdin.buffer.read()
    try:
        sys.stdout.buffer.write(records(document))
    except Invalid as fault:
        # As jflat does: the records before the fault, then the message.
        sys.stdout.buffer.write(fault.records)
        sys.stdout.flush()
        print("records.py: %s" % fault, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
