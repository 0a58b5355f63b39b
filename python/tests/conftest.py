"""What the tests compare with: the programs of a build, and documents of every kind.

Settings (environment):
  JFLAT_PROGRAM_DIR  the build folder holding jflat and junflat (default ../build beside this
                     package)
  JFLAT_TEST_DOCUMENTS  a folder of generated documents (*.json) to compare on, besides the
                     small ones made here
  JFLAT_CORPUS_DIR   the outside corpus; its jsontestsuite/ files are compared on when present
"""

import os
import pathlib
import subprocess

import pytest

here = pathlib.Path(__file__).resolve().parent
root = here.parent.parent


def _program_dir():
    given = os.environ.get("JFLAT_PROGRAM_DIR")
    return pathlib.Path(given) if given else root / "build"


@pytest.fixture(scope="session")
def programs():
    folder = _program_dir()
    jflat, junflat = folder / "jflat", folder / "junflat"
    if not (jflat.exists() and junflat.exists()):
        pytest.fail(f"no jflat and junflat in {folder}: build them, or set JFLAT_PROGRAM_DIR")
    return Programs(str(jflat), str(junflat))


class Programs:
    def __init__(self, jflat, junflat):
        self.jflat_path = jflat
        self.junflat_path = junflat

    def jflat(self, document, *options):
        """(stdout, status) of jflat on document (bytes)."""
        run = subprocess.run([self.jflat_path, *options], input=document, capture_output=True)
        return run.stdout, run.returncode

    def junflat(self, records, *options):
        run = subprocess.run([self.junflat_path, *options], input=records, capture_output=True)
        return run.stdout, run.returncode

    def has_lines(self):
        return self.jflat(b"1\n", "-l")[1] == 0 and self.junflat(b"[]\tn\t1\n", "-l")[1] == 0


# Small documents that each reach a corner of the record format; the generated ones bring
# size and variety.
SMALL_DOCUMENTS = {
    "scalars": b'[0,-1.5e+3,true,false,null,"",1e400]',
    "names": b'{"":1,"a.b":2,"a":{"b":3},"a":[4],"k\\tey":"v","\\u0000":"\\u0000x"}',
    "escapes": b'["\\"\\\\\\/\\b\\f\\n\\r\\t","\\u00e9\\ud83d\\ude00","\\ud800 lone","\\u001f\\u007f"]',
    "raw bytes": b'{"caf\xe9":"\xff\xfe\x80","\xc3\xa9":"ok"}',
    "control": b'["a\x7fb", "tab\\tand\\nlf"]',
    "deep": b"[" * 63 + b"]" * 63,
    "empty containers": b'{"a":{},"b":[],"c":[{}],"d":[[]]}',
    "sample": (root / "examples" / "sample.json").read_bytes(),
}

# The programs' option sets, and the same as keyword arguments.
OPTION_SETS = [
    ((), {}),
    (("-n",), {"indices": True}),
    (("-r",), {"raw": True}),
    (("-n", "-r"), {"indices": True, "raw": True}),
    (("-F", ","), {"field_separator": ","}),
    (("-R", "\\x1e"), {"record_separator": "\x1e"}),
    (("-n", "-F", "|", "-R", ";"), {"indices": True, "field_separator": "|", "record_separator": b";"}),
]


def documents():
    found = dict(SMALL_DOCUMENTS)
    given = os.environ.get("JFLAT_TEST_DOCUMENTS")
    if given:
        for path in sorted(pathlib.Path(given).glob("*.json")):
            found[path.name] = path.read_bytes()
    corpus = os.environ.get("JFLAT_CORPUS_DIR")
    suite = pathlib.Path(corpus) / "jsontestsuite" if corpus else None
    if suite and suite.is_dir():
        for path in sorted(suite.rglob("*.json")):
            found["suite/" + path.name] = path.read_bytes()
    return found
