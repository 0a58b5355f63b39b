"""What flattening JSON costs in plain Python: json.loads, then a recursive walk.

This is the yardstick the Python package is timed against (bench/python_bench.py).
It yields the records jflat.flatten yields, as (path, type, value) tuples:

- path: the path as jflat writes it with its default (escaping) writer, ``.name``
  for a member and ``[]`` (or ``[N]`` with indices) for an element;
- type: the one-letter type, ``o a s n b ?``;
- value: the decoded text (a string's bytes, a number as written, ``true``,
  ``false``, ``null``, or ``""`` for a container), as a str whose bytes that are
  not UTF-8 are carried by ``surrogateescape``.

json.loads is the whole document in memory, numbers are kept as written only
because parse_int and parse_float are handed the text, and repeated member
names survive only through object_pairs_hook: this is what a careful user
writes, not a straw man.

Run as a program, it checks itself against the records of a jflat program:

    python3 bench/python_baseline.py --check build/jflat FILE.json...
"""

import json
import subprocess
import sys


class _Members(list):
    """An object's (name, value) pairs, in order, repeats kept."""


class _Number(str):
    """A number's text as written."""


def _number(text):
    return _Number(text)


def _refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def _decoded(text):
    # \u0000 gives no byte, and a lone surrogate its three-byte form, as jflat
    # decodes them; bytes that are not UTF-8 come out through surrogateescape.
    raw = text.replace("\x00", "").encode("utf-8", "surrogatepass")
    return raw.decode("utf-8", "surrogateescape")


def _escaped(text, raw=False):
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\\":
            out.append("\\\\")
        elif (code < 0x20 or code == 0x7F) and not raw:
            continue
        else:
            out.append(ch)
    return "".join(out)


def load(document):
    """The document (bytes) as Python values that keep what jflat keeps."""
    return json.loads(document, object_pairs_hook=_Members, parse_int=_number,
                      parse_float=_number, parse_constant=_refuse_constant)


def walk(value, path="", indices=False):
    """Yields (path, type, value) for value and everything inside it, in document order."""
    if isinstance(value, _Members):
        yield path, "o", ""
        for name, member in value:
            yield from walk(member, path + "." + _escaped(_decoded(name)), indices)
    elif isinstance(value, list):
        yield path, "a", ""
        for index, element in enumerate(value):
            step = f"[{index}]" if indices else "[]"
            yield from walk(element, path + step, indices)
    elif isinstance(value, _Number):
        yield path, "n", str(value)
    elif isinstance(value, str):
        yield path, "s", _decoded(value)
    elif value is True:
        yield path, "b", "true"
    elif value is False:
        yield path, "b", "false"
    elif value is None:
        yield path, "?", "null"
    else:
        raise TypeError(f"unexpected value {value!r}")


def flatten(document, indices=False):
    """json.loads, then the walk: the baseline's records of document (bytes)."""
    return walk(load(document), "", indices)


def records_text(document, indices=False):
    """The baseline's records rendered as jflat writes them (bytes)."""
    lines = []
    for path, kind, value in flatten(document, indices):
        lines.append(f"{path}\t{kind}\t{_escaped(value)}\n")
    return "".join(lines).encode("utf-8", "surrogateescape")


def _check(program, files):
    failures = 0
    for name in files:
        with open(name, "rb") as f:
            document = f.read()
        for indices in (False, True):
            options = ["-n"] if indices else []
            with open(name, "rb") as f:
                expected = subprocess.run([program, *options], stdin=f, capture_output=True,
                                          check=True).stdout
            if records_text(document, indices) != expected:
                print(f"differs from {program} {' '.join(options)}: {name}", file=sys.stderr)
                failures += 1
    return failures


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] != "--check":
        sys.exit("usage: python_baseline.py --check JFLAT FILE.json...")
    sys.exit(1 if _check(sys.argv[2], sys.argv[3:]) else 0)
