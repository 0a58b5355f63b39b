"""Flatten JSON into records, and records back into JSON, at the speed of the jflat program.

Every value of a document becomes one record, in document order, objects and arrays included
(each when it opens)::

    >>> import jflat
    >>> for record in jflat.flatten(b'{"a": [1, "x"]}'):
    ...     print(record)
    Record(path='', type='o', value='')
    Record(path='.a', type='a', value='')
    Record(path='.a[]', type='n', value='1')
    Record(path='.a[]', type='s', value='x')

The functions:

- flatten(source, ...): an iterator of Record(path, type, value), read in bounded memory;
- records(source, ...): the bytes the jflat program writes; flatten_to(source, file, ...)
  writes them to a file without making a Python object per record;
- unflatten(records, ...) and unflatten_to(records, file, ...): records (text, a file, or an
  iterable of records) back to JSON, as the junflat program does;
- to_pandas(source, ...): a DataFrame of path, type and value (needs pandas).

A source is bytes, bytearray, memoryview or anything else with the buffer protocol; a str
(the JSON text itself, encoded as UTF-8 with surrogateescape); a binary file object (anything
with readinto() or read()); a path (os.PathLike, e.g. pathlib.Path); or an open file
descriptor (int). A str is always text, never a file name: pass pathlib.Path(name) for a file.

Strings and names keep every byte. Decoded values and paths are str; bytes that are not valid
UTF-8 (raw in the input, or a lone surrogate written as an escape, which the records keep as its
three-byte form) come out as surrogateescape code points, so that
value.encode("utf-8", "surrogateescape") gives back the exact bytes. as_bytes=True gives bytes
instead.

Failures raise InvalidJSON (with the byte offset, and the line with lines=True),
MalformedRecords (with the line and the reason), MemoryError, or OSError (a read or write
error); an exception that a file object raises is raised as it was. The records before a
failure have been yielded or written, as the programs do.
"""

import os
import sys
from typing import NamedTuple as _NamedTuple

from . import _core

__all__ = [
    "Record", "RecordIterator", "Error", "InvalidJSON", "MalformedRecords",
    "flatten", "records", "flatten_to", "unflatten", "unflatten_to", "to_pandas",
    "library_version", "__version__",
]

Record = _core.Record
RecordIterator = _core.RecordIterator


class Error(Exception):
    """The base of the errors this package raises about its input."""


class InvalidJSON(Error, ValueError):
    """The input is not one JSON document (or, with lines=True, a line is not one JSON text).

    offset: the byte offset from the start of the input where the fault was found (the input's
    length for a document cut short); line: the line from 1 with lines=True, else 0; reason: what
    kind of fault (invalid JSON, too deep, a number too long).
    """

    def __init__(self, message, offset=0, line=0, reason=""):
        super().__init__(message)
        self.offset = offset
        self.line = line
        self.reason = reason

    def __reduce__(self):
        return type(self), (str(self), self.offset, self.line, self.reason)


class MalformedRecords(Error, ValueError):
    """A record could not be placed: line (from 1) and offset say which, reason says why."""

    def __init__(self, message, line=0, offset=0, reason=""):
        super().__init__(message)
        self.line = line
        self.offset = offset
        self.reason = reason

    def __reduce__(self):
        return type(self), (str(self), self.line, self.offset, self.reason)


_core._register(InvalidJSON, MalformedRecords)

__version__ = _core.library_version()


def library_version():
    """The version of the jflat library this module was built with, "MAJOR.MINOR.PATCH"."""
    return _core.library_version()


# --- arguments -------------------------------------------------------------------------

def _separator(value, name):
    if isinstance(value, int) and not isinstance(value, bool):
        byte = value
    elif isinstance(value, str) and len(value) == 1 and ord(value) < 256:
        byte = ord(value)
    elif isinstance(value, (bytes, bytearray)) and len(value) == 1:
        byte = value[0]
    else:
        raise TypeError(f"{name} must be one byte: a str or bytes of length 1, or an int")
    if not 0 <= byte <= 255:
        raise ValueError(f"{name} must be from 0 to 255")
    return byte


def _separators(field_separator, record_separator):
    """The two separators as bytes, and whether the stripping writer applies: it does once either
    is given, as with the program's -F and -R."""
    stripped = field_separator is not None or record_separator is not None
    fs = 9 if field_separator is None else _separator(field_separator, "field_separator")
    rs = 10 if record_separator is None else _separator(record_separator, "record_separator")
    return fs, rs, stripped


def _threads(threads):
    if threads is None:
        try:
            return len(os.sched_getaffinity(0))
        except (AttributeError, OSError):
            return os.cpu_count() or 1
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError("threads must be a whole number from 1, or None for every CPU")
    return threads


def _source(source):
    """(kind, object, opened): how the native module is to read source; opened is a descriptor
    this call opened and must close."""
    if isinstance(source, str):
        return _core.SOURCE_MEMORY, source.encode("utf-8", "surrogateescape"), None
    if isinstance(source, os.PathLike):
        fd = os.open(source, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))
        return _core.SOURCE_FD, fd, fd
    if isinstance(source, int) and not isinstance(source, bool):
        return _core.SOURCE_FD, source, None
    try:
        memoryview(source).release()
    except TypeError:
        pass
    else:
        return _core.SOURCE_MEMORY, source, None
    if hasattr(source, "readinto") or hasattr(source, "read"):
        return _core.SOURCE_PYFILE, source, None
    raise TypeError("source must be bytes-like, str, a binary file object, a path or a file "
                    f"descriptor, not {type(source).__name__}")


def _sink(file):
    """(kind, object, opened) for an output file: a path is created (or truncated)."""
    if isinstance(file, os.PathLike) or isinstance(file, str):
        fd = os.open(file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | getattr(os, "O_CLOEXEC", 0), 0o666)
        return _core.SINK_FD, fd, fd
    if isinstance(file, int) and not isinstance(file, bool):
        return _core.SINK_FD, file, None
    if hasattr(file, "write"):
        return _core.SINK_PYFILE, file, None
    raise TypeError(f"file must be a path, a file descriptor or a binary file object, not {type(file).__name__}")


# --- flattening -----------------------------------------------------------------------

def flatten(source, *, indices=False, raw=False, lines=False, threads=None,
            field_separator=None, record_separator=None, as_bytes=False):
    """Iterate over the records of a JSON document, as Record(path, type, value) tuples.

    source: bytes-like, str (the JSON text), a binary file object, a path (os.PathLike) or a
    file descriptor. indices: array indices in paths ([0], [1], ...) instead of []. raw: keep
    control bytes other than TAB and LF in paths. lines: the source is JSON Lines, one text a
    line, each line an element of an outer array ([N] or []), with no record for that array.
    threads: how many CPUs may read a large regular file (a path or a descriptor); None: every
    CPU this process may run on; 1: in order. field_separator, record_separator: as the
    program's -F and -R, which change how paths are rendered (the stripping writer).
    as_bytes: paths and values as bytes instead of str.

    Paths are rendered as the program writes them; values are decoded (a string's text, with
    nothing dropped, a number as written, true/false/null, '' for a container).

    The document is parsed on a thread of its own, without the GIL, a batch ahead of the
    iteration: memory stays bounded by two batches of records whatever the document's size.
    Abandoning the iterator (close(), a with block, or dropping it) stops the parse; a file
    object is then left where the parse stopped reading, which may be up to a batch and a read
    ahead of the last record yielded.

    Raises InvalidJSON, MemoryError or OSError (or what a file object raised) when iteration
    reaches the fault, after every record before it.
    """
    fs, rs, stripped = _separators(field_separator, record_separator)
    count = _threads(threads)
    kind, obj, opened = _source(source)
    try:
        return _core.records_iter(kind, obj, opened is not None, as_bytes, indices, raw, lines,
                                  count, fs, rs, stripped)
    except BaseException:
        if opened is not None:
            os.close(opened)
        raise


def _run_flatten(source, sink_kind, sink, indices, raw, lines, threads, field_separator,
                 record_separator):
    fs, rs, stripped = _separators(field_separator, record_separator)
    count = _threads(threads)
    kind, obj, opened = _source(source)
    try:
        return _core.flatten(kind, obj, sink_kind, sink, indices, raw, lines, count, fs, rs, stripped)
    finally:
        if opened is not None:
            os.close(opened)


def records(source, *, indices=False, raw=False, lines=False, threads=None,
            field_separator=None, record_separator=None):
    """The records of a JSON document as the jflat program writes them (bytes).

    The arguments are flatten()'s; the result equals the output of jflat with the same options
    (indices: -n, raw: -r, lines: -l, field_separator: -F, record_separator: -R). The GIL is
    released while the document is parsed. The whole output is held in memory: for large
    documents, flatten_to() writes it to a file instead.
    """
    return _run_flatten(source, _core.SINK_MEMORY, None, indices, raw, lines, threads,
                        field_separator, record_separator)


def flatten_to(source, file, *, indices=False, raw=False, lines=False, threads=None,
               field_separator=None, record_separator=None):
    """Write the records of a JSON document to file, as records() gives them.

    file: a path (str or os.PathLike, created or truncated), a file descriptor, or a binary file
    object (written in blocks of 256 KiB). No Python object is made per record, and the GIL is
    released but to call a file object. On a failure, the records before it have been written.
    """
    kind, obj, opened = _sink(file)
    try:
        _run_flatten(source, kind, obj, indices, raw, lines, threads, field_separator,
                     record_separator)
    finally:
        if opened is not None:
            os.close(opened)


# --- unflattening ---------------------------------------------------------------------

def _escaped(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def _rendered(items):
    """Blocks of records text from an iterable of records (Record or (path, type, value)): the
    value is escaped as the default writer escapes it; the path is taken as written."""
    block = []
    size = 0
    for path, kind, value in items:
        if isinstance(path, bytes):
            path = path.decode("utf-8", "surrogateescape")
        if isinstance(value, bytes):
            value = value.decode("utf-8", "surrogateescape")
        line = f"{path}\t{kind}\t{_escaped(value)}\n"
        block.append(line)
        size += len(line)
        if size >= 65536:
            yield "".join(block).encode("utf-8", "surrogateescape")
            block = []
            size = 0
    if block:
        yield "".join(block).encode("utf-8", "surrogateescape")


class _Blocks:
    """A file-like reader over an iterator of byte blocks."""

    def __init__(self, blocks):
        self._blocks = iter(blocks)
        self._pending = b""

    def read(self, size):
        while not self._pending:
            block = next(self._blocks, None)
            if block is None:
                return b""
            self._pending = block
        data, self._pending = self._pending[:size], self._pending[size:]
        return data


def _records_source(records):
    if isinstance(records, (str, bytes, bytearray, memoryview, os.PathLike, int)) or \
            hasattr(records, "readinto") or hasattr(records, "read"):
        return _source(records)
    try:
        memoryview(records).release()
        return _source(records)
    except TypeError:
        pass
    return _core.SOURCE_PYFILE, _Blocks(_rendered(records)), None


def _run_unflatten(records, sink_kind, sink, compact, lines, field_separator, record_separator):
    fs, rs, stripped = _separators(field_separator, record_separator)
    kind, obj, opened = _records_source(records)
    try:
        return _core.unflatten(kind, obj, sink_kind, sink, compact, lines, not stripped, fs, rs)
    finally:
        if opened is not None:
            os.close(opened)


def unflatten(records, *, compact=False, lines=False, field_separator=None, record_separator=None):
    """JSON from records, as the junflat program writes it (bytes).

    records: records text (bytes-like, str, a binary file object, a path or a descriptor), as
    jflat writes them, or an iterable of records (Record, or (path, type, value) tuples, with
    str or bytes parts, such as flatten() yields, edited or not). compact: each document on one
    line (junflat -c). lines: records of lines=True back to JSON Lines (junflat -l).
    field_separator, record_separator: records written with those separators (and so with the
    stripping writer).

    Raises MalformedRecords with the line and the reason of the first record that cannot be
    placed; the JSON before it is what junflat writes before it.
    """
    return _run_unflatten(records, _core.SINK_MEMORY, None, compact, lines, field_separator,
                          record_separator)


def unflatten_to(records, file, *, compact=False, lines=False, field_separator=None,
                 record_separator=None):
    """Write the JSON of records to file (a path, a descriptor or a binary file object), as
    unflatten() gives it."""
    kind, obj, opened = _sink(file)
    try:
        _run_unflatten(records, kind, obj, compact, lines, field_separator, record_separator)
    finally:
        if opened is not None:
            os.close(opened)


# --- pandas ---------------------------------------------------------------------------

def to_pandas(source, *, indices=False, raw=False, lines=False, threads=None, as_bytes=False):
    """A pandas DataFrame with the columns path, type and value, one row per record.

    The arguments are flatten()'s. pandas is imported here, on first use: the package does not
    depend on it. Raises ImportError without it.
    """
    import pandas

    paths, types, values = [], [], []
    for path, kind, value in flatten(source, indices=indices, raw=raw, lines=lines,
                                     threads=threads, as_bytes=as_bytes):
        paths.append(path)
        types.append(kind)
        values.append(value)
    return pandas.DataFrame({"path": paths, "type": types, "value": values})
