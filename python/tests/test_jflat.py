import gc
import io
import os
import pathlib
import subprocess
import sys
import textwrap
import threading

import pytest

import jflat
from conftest import OPTION_SETS, SMALL_DOCUMENTS, documents

DOCUMENTS = documents()


def render(records, fs="\t", rs="\n"):
    """Records as the program writes them with -r: only TAB, LF and backslash escaped, and the
    NUL of a \\u0000, which the values keep, dropped as the program's writer drops it."""
    def escaped(text):
        return text.replace("\x00", "").replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
    out = "".join(f"{path}{fs}{kind}{fs}{escaped(value)}{rs}" for path, kind, value in records)
    return out.encode("utf-8", "surrogateescape")


def collect(iterator):
    """The records an iterator yields before it raises, and what it raised (or None)."""
    got = []
    try:
        for record in iterator:
            got.append(record)
    except Exception as error:  # noqa: BLE001 - the test looks at it
        return got, error
    return got, None


# --- the same bytes as the programs --------------------------------------------------------

@pytest.mark.parametrize("name", sorted(DOCUMENTS))
def test_records_and_flatten_to_equal_the_program(programs, name, tmp_path):
    document = DOCUMENTS[name]
    for options, settings in OPTION_SETS:
        expected, status = programs.jflat(document, *options)
        target = tmp_path / "records"
        if status == 0:
            assert jflat.records(document, **settings) == expected, options
            jflat.flatten_to(document, target, **settings)
            assert target.read_bytes() == expected, options
        else:
            assert status == 1, options
            with pytest.raises(jflat.InvalidJSON):
                jflat.records(document, **settings)
            # What was written before the fault stays written, as the program writes it.
            with pytest.raises(jflat.InvalidJSON):
                jflat.flatten_to(document, target, **settings)
            assert target.read_bytes() == expected, options


@pytest.mark.parametrize("name", sorted(DOCUMENTS))
def test_flatten_yields_the_programs_records_decoded(programs, name):
    document = DOCUMENTS[name]
    for indices in (False, True):
        expected, status = programs.jflat(document, "-r", *(["-n"] if indices else []))
        got, error = collect(jflat.flatten(document, indices=indices, raw=True))
        assert render(got) == expected
        assert (error is None) == (status == 0)
        if error is not None:
            assert isinstance(error, jflat.InvalidJSON)


@pytest.mark.parametrize("name", sorted(DOCUMENTS))
def test_unflatten_equals_junflat(programs, name):
    document = DOCUMENTS[name]
    records, status = programs.jflat(document)
    if status != 0:
        pytest.skip("jflat refuses the document")
    for compact, options in ((False, ()), (True, ("-c",))):
        expected, junflat_status = programs.junflat(records, *options)
        assert junflat_status == 0
        assert jflat.unflatten(records, compact=compact) == expected
    # From records as data, which keep every byte (as -r does, and the NUL of \u0000 too), the
    # way back gives the JSON of jflat -r's records, but for those NULs; and what it gives
    # flattens to the same records again: nothing is lost either way.
    data = list(jflat.flatten(document))
    back = jflat.unflatten(data, compact=True)
    assert jflat.unflatten(list(jflat.flatten(document, as_bytes=True)), compact=True) == back
    if b"\\u0000" not in document:
        assert back == programs.junflat(programs.jflat(document, "-r")[0], "-c")[0]
    assert list(jflat.flatten(back)) == data


def test_unflatten_with_separators_equals_junflat(programs):
    document = SMALL_DOCUMENTS["sample"]
    records, _ = programs.jflat(document, "-F", ",", "-R", ";")
    expected, status = programs.junflat(records, "-c", "-F", ",", "-R", ";")
    assert status == 0
    assert jflat.unflatten(records, compact=True, field_separator=",", record_separator=";") == expected


def test_lines_both_ways_equal_the_programs(programs, tmp_path):
    if not programs.has_lines():
        pytest.skip("this build's programs have no JSON Lines mode")
    lines = b"".join(d.replace(b"\n", b" ") + b"\n" for n, d in sorted(SMALL_DOCUMENTS.items()))
    lines += b"\r\n   \n" + b'{"last":"no LF"}'
    for options, settings in ((("-l",), {}), (("-l", "-n"), {"indices": True})):
        expected, status = programs.jflat(lines, *options)
        assert status == 0
        assert jflat.records(lines, lines=True, **settings) == expected
        got, error = collect(jflat.flatten(lines, lines=True, raw=True, **settings))
        assert error is None
        assert render(got) == programs.jflat(lines, "-r", *options)[0]
        back, status = programs.junflat(expected, "-l")
        assert status == 0
        assert jflat.unflatten(expected, lines=True) == back
    bad = b'{"a":1}\n\n[1,2]\n[1 2]\n"never"\n'
    expected, status = programs.jflat(bad, "-l")
    assert status == 1
    got, error = collect(jflat.flatten(bad, lines=True, raw=True))
    assert render(got) == programs.jflat(bad, "-l", "-r")[0]
    assert isinstance(error, jflat.InvalidJSON) and error.line == 4


# --- sources --------------------------------------------------------------------------

class ReadOnly:
    """A file object with read() alone, giving a few bytes a call."""

    def __init__(self, data, step):
        self.data, self.step, self.at = data, step, 0

    def read(self, size):
        chunk = self.data[self.at:self.at + min(size, self.step)]
        self.at += len(chunk)
        return chunk


def test_every_kind_of_source_gives_the_same_records(tmp_path):
    document = SMALL_DOCUMENTS["names"] + b" " + b" " * 70000
    path = tmp_path / "doc.json"
    path.write_bytes(document)
    expected = jflat.records(document)
    text = document.decode("utf-8")
    fd = os.open(path, os.O_RDONLY)
    try:
        sources = {
            "bytes": lambda: document,
            "bytearray": lambda: bytearray(document),
            "memoryview": lambda: memoryview(b"xx" + document)[2:],
            "str": lambda: text,
            "BytesIO": lambda: io.BytesIO(document),
            "buffered file": lambda: open(path, "rb"),
            "raw file": lambda: open(path, "rb", buffering=0),
            "read() only, 7 bytes a call": lambda: ReadOnly(document, 7),
            "pathlib.Path": lambda: path,
            "descriptor": lambda: (os.lseek(fd, 0, os.SEEK_SET), fd)[1],
        }
        for name, make in sources.items():
            assert jflat.records(make()) == expected, name
            assert render(jflat.flatten(make(), raw=True)) == jflat.records(document, raw=True), name
    finally:
        os.close(fd)
    with pytest.raises(TypeError):
        jflat.records(3.5)
    with pytest.raises(TypeError):
        jflat.records(io.StringIO("[]"))


def test_a_path_reads_on_several_threads_with_the_bytes_of_reading_in_order(programs, tmp_path):
    # Large enough for the several-CPU reader, made of every kind of value.
    element = SMALL_DOCUMENTS["names"] + b"," + SMALL_DOCUMENTS["escapes"] + b","
    document = b"[" + element * (40 * 1024 * 1024 // len(element)) + b"0]"
    path = tmp_path / "large.json"
    path.write_bytes(document)
    with open(path, "rb") as f:
        expected = subprocess.run([programs.jflat_path], stdin=f, capture_output=True,
                                  env={**os.environ, "JFLAT_THREADS": "1"}).stdout
    for threads in (1, 4, None):
        assert jflat.records(path, threads=threads) == expected, threads
    out = tmp_path / "out"
    jflat.flatten_to(path, out, threads=4)
    assert out.read_bytes() == expected
    count = sum(1 for _ in jflat.flatten(path, threads=4))
    assert count == expected.count(b"\n")


# --- every byte kept ------------------------------------------------------------------

def test_values_and_names_keep_every_byte(programs):
    # Every byte from 0x80 to 0xFF raw in a name and a value, lone surrogates as escapes.
    high = bytes(range(0x80, 0x100))
    document = b'{"' + high + b'":["' + high + b'","\\udc80\\ud800x","\\u0000a"]}'
    expected, status = programs.jflat(document, "-r")
    assert status == 0
    as_text = list(jflat.flatten(document, raw=True))
    assert render(as_text) == expected
    as_bytes = list(jflat.flatten(document, raw=True, as_bytes=True))
    for text_record, bytes_record in zip(as_text, as_bytes):
        assert text_record.value.encode("utf-8", "surrogateescape") == bytes_record.value
        assert text_record.path.encode("utf-8", "surrogateescape") == bytes_record.path
    assert as_bytes[2].value == high
    assert as_bytes[3].value == b"\xed\xb2\x80\xed\xa0\x80x"
    assert as_bytes[4].value == b"\x00a"
    # And nothing is lost on the way back: the JSON holds every raw byte as it was, the lone
    # surrogates in their three-byte forms, the NUL as an escape, and it flattens to the same
    # records.
    back = jflat.unflatten(as_text, compact=True)
    assert jflat.unflatten(as_bytes, compact=True) == back
    assert back == b'{"' + high + b'":["' + high + b'","\xed\xb2\x80\xed\xa0\x80x","\\u0000a"]}\n'
    assert list(jflat.flatten(back, raw=True, as_bytes=True)) == as_bytes


# --- failures -------------------------------------------------------------------------

@pytest.mark.parametrize("document, offset, reason", [
    (b"[1,2,", 5, "invalid"),
    (b'{"a":1,}', 7, "invalid"),
    (b"[1] 2", 4, "invalid"),
    (b"[" * 64 + b"]" * 64, 63, "63 containers"),
    (b"[" + b"1" * 200 + b"]", 128, "long"),
])
def test_invalid_json_says_where(programs, document, offset, reason):
    expected, status = programs.jflat(document, "-r")
    assert status == 1
    got, error = collect(jflat.flatten(document, raw=True))
    assert render(got) == expected
    assert isinstance(error, jflat.InvalidJSON) and isinstance(error, ValueError)
    assert error.offset == offset
    assert reason in error.reason.lower()
    assert str(offset) in str(error)
    with pytest.raises(jflat.InvalidJSON) as raised:
        jflat.records(document)
    assert raised.value.offset == offset


@pytest.mark.parametrize("records, line, reason", [
    (b"\tq\tx\n", 1, "unknown type"),
    (b"\to\t\n.a\tn\t1\n[0]\tn\t1\n", 3, "does not fit"),
    (b"\ta\t\n[]\tn\t1\n\tn\n", 3, "not a record"),
])
def test_malformed_records_say_line_and_reason(programs, records, line, reason):
    expected, status = programs.junflat(records, "-c")
    assert status == 1
    with pytest.raises(jflat.MalformedRecords) as raised:
        jflat.unflatten(records, compact=True)
    assert raised.value.line == line
    assert reason in raised.value.reason
    assert f"line {line}" in str(raised.value)


def test_read_and_write_errors_are_oserrors(tmp_path):
    with pytest.raises(OSError):
        jflat.records(tmp_path)  # a directory: read(2) fails
    if os.path.exists("/dev/full"):
        with pytest.raises(OSError) as raised:
            jflat.flatten_to(SMALL_DOCUMENTS["sample"], "/dev/full")
        assert raised.value.errno == 28  # ENOSPC
        with pytest.raises(OSError):
            jflat.unflatten_to(jflat.records(SMALL_DOCUMENTS["sample"]), "/dev/full")


class Exploding(io.RawIOBase):
    """A raw file that gives its data a few bytes at a time, then raises."""

    def __init__(self, data, fail_after):
        self.data, self.fail_after, self.at = data, fail_after, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.at >= self.fail_after:
            raise ConnectionResetError("the peer went away")
        n = min(len(buffer), 5, self.fail_after - self.at)
        buffer[:n] = self.data[self.at:self.at + n]
        self.at += n
        return n


def test_a_file_object_raising_part_way_raises_its_own_exception(programs):
    document = SMALL_DOCUMENTS["sample"]
    cut = len(document) // 2
    expected, _ = programs.jflat(document[:cut], "-r")  # the records of the bytes before
    got, error = collect(jflat.flatten(Exploding(document, cut), raw=True))
    assert isinstance(error, ConnectionResetError)
    assert render(got) == expected
    with pytest.raises(ConnectionResetError):
        jflat.records(Exploding(document, cut))
    with pytest.raises(ConnectionResetError):
        jflat.unflatten(Exploding(jflat.records(document), 20))

    class FailingWriter(io.RawIOBase):
        def __init__(self):
            self.written = bytearray()

        def writable(self):
            return True

        def write(self, data):
            if self.written:
                raise BrokenPipeError("reader gone")
            self.written += data
            return len(data)

    writer = FailingWriter()
    big = b"[" + b'"0123456789",' * 100000 + b"0]"
    with pytest.raises(BrokenPipeError):
        jflat.flatten_to(big, writer)
    assert jflat.records(big).startswith(bytes(writer.written)) and writer.written


def test_memory_refused_is_memoryerror(tmp_path):
    # A string longer than the address space left: the library's allocator is refused.
    path = tmp_path / "long-string.json"
    with open(path, "wb") as f:
        f.write(b'["')
        block = b"x" * (1 << 20)
        for _ in range(600):
            f.write(block)
        f.write(b'"]')
    script = textwrap.dedent(f"""
        import resource, jflat, pathlib
        resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))
        try:
            jflat.records(pathlib.Path({str(path)!r}), threads=1)
        except MemoryError:
            print("MemoryError")
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert run.stdout.strip() == "MemoryError", run.stderr


def test_settings_are_checked():
    with pytest.raises(ValueError):
        jflat.records(b"[]", field_separator=",", record_separator=",")
    with pytest.raises(TypeError):
        jflat.records(b"[]", field_separator="ab")
    with pytest.raises(ValueError):
        jflat.records(b"[]", threads=0)


# --- threads, and iteration abandoned -------------------------------------------------

def test_eight_threads_flatten_at_once():
    inputs = [doc for name, doc in sorted(DOCUMENTS.items()) if not name.startswith("suite/")]
    inputs = [d for d in inputs if _accepted(d)] * 4
    expected = [jflat.records(d, raw=True) for d in inputs]
    results = [None] * 8
    failures = []

    def work(slot):
        try:
            out = []
            for i in range(slot, len(inputs), 8):
                out.append((i, render(jflat.flatten(inputs[i], raw=True)), jflat.records(inputs[i], raw=True)))
            results[slot] = out
        except Exception as error:  # noqa: BLE001
            failures.append(error)

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    for out in results:
        for i, flattened, rendered in out:
            assert flattened == expected[i] and rendered == expected[i]


def test_other_threads_run_while_a_document_is_parsed():
    # A thread that counts, and a switch interval long enough that it can only count while the
    # main thread is in a call that has let go of the GIL.
    document = b"[" + b'{"a":"value","b":[1,2.5,true,null]},' * 400000 + b"0]"
    records = jflat.records(document)
    ticks = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1

    interval = sys.getswitchinterval()
    counter = threading.Thread(target=count)
    counter.start()
    try:
        sys.setswitchinterval(0.5)
        for name, call in [("records", lambda: jflat.records(document)),
                           ("flatten_to", lambda: jflat.flatten_to(document, "/dev/null")),
                           ("unflatten", lambda: jflat.unflatten(records))]:
            call()  # the counter has the GIL once before, so that it waits for it from then on
            before = ticks[0]
            call()
            assert ticks[0] > before, name
    finally:
        sys.setswitchinterval(interval)
        stop.set()
        counter.join()


def _accepted(document):
    try:
        jflat.records(document)
        return True
    except jflat.InvalidJSON:
        return False


def _tasks():
    return len(os.listdir("/proc/self/task"))


def _descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_iteration_abandoned_part_way_stops_and_leaks_nothing(tmp_path):
    document = b"[" + b'{"a":"value","b":[1,2,3]},' * 200000 + b"0]"
    path = tmp_path / "doc.json"
    path.write_bytes(document)
    tasks, descriptors = _tasks(), _descriptors()
    for _ in range(50):
        it = jflat.flatten(path)
        next(it)
        del it  # dropped: the parse stops
        with jflat.flatten(io.BytesIO(document)) as it:
            next(it)
        it = jflat.flatten(document)
        for _ in range(10000):
            next(it)
        it.close()
        assert next(it, None) is None
    gc.collect()
    assert _tasks() == tasks
    assert _descriptors() == descriptors
    # A file object is left where the parse stopped reading: before its end, so the rest can
    # still be read.
    f = open(path, "rb")
    it = jflat.flatten(f)
    next(it)
    it.close()
    assert 0 < f.tell() < len(document)
    f.close()


# --- pandas ---------------------------------------------------------------------------

def test_to_pandas():
    pandas = pytest.importorskip("pandas")
    frame = jflat.to_pandas(SMALL_DOCUMENTS["sample"])
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == ["path", "type", "value"]
    assert [tuple(row) for row in frame.itertuples(index=False)] == \
        [tuple(r) for r in jflat.flatten(SMALL_DOCUMENTS["sample"])]
