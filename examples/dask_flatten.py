#!/usr/bin/env python3
"""Flatten a folder of JSON documents and JSON Lines files on a Dask cluster.

    python3 examples/dask_flatten.py --scheduler tcp://HOST:8786 INPUT_DIR OUTPUT_DIR
    python3 examples/dask_flatten.py --scheduler tcp://HOST:8786 --dataframe INPUT_DIR

Every *.json file is one document and one task; its records go to OUTPUT_DIR/NAME.records,
the bytes `jflat < NAME.json` writes. Every *.jsonl file is JSON Lines, cut into byte ranges of
--range-size at line ends, a task each; range K's records go to OUTPUT_DIR/NAME.KKKKK.records,
and the ranges in order, put together, are the bytes `jflat -l < NAME.jsonl` writes (element
steps are [], as without -n: a range does not know how many lines came before it).

Each task writes its file under a temporary name in OUTPUT_DIR and renames it once complete, so
that no partial output is ever left, whichever worker dies when: a task the scheduler runs again
writes the same bytes. A file whose output exists already is left as it is (--again redoes it).

With --dataframe, the records become a Dask DataFrame of path, type and value, one partition
per task, and the program prints how many values each path has (the twenty most common).

The workers need the jflat package (and pandas for --dataframe) and must reach the input and
output folders at the same paths, as on a shared file system.
"""

import argparse
import os
import pathlib
import sys
import time
import uuid


def ranges(path, size):
    """(start, end) byte ranges of a file, of about size bytes; a range holds the lines that
    begin inside it."""
    length = os.path.getsize(path)
    return [(start, min(start + size, length)) for start in range(0, length, size)] or [(0, 0)]


def read_lines(path, start, end):
    """The bytes of the lines that begin in [start, end): from the first line start at or after
    start to the end of the line that holds byte end - 1."""
    with open(path, "rb") as f:
        if start > 0:
            f.seek(start - 1)
            f.readline()  # the line that began before start belongs to the range before
        first = f.tell()
        if first >= end:
            return b""
        data = f.read(end - first)
        if not data.endswith(b"\n"):
            data += f.readline()
        return data


def _pause(pause):
    # For trying failures by hand and in CI (--task-pause): every task takes at least this long.
    if pause:
        time.sleep(pause)


def write_atomically(target, write):
    """Calls write(temporary path), then renames it to target."""
    target = pathlib.Path(target)
    temporary = target.with_name(f".{target.name}.{uuid.uuid4().hex}.part")
    try:
        write(temporary)
        os.replace(temporary, target)
    finally:
        if temporary.exists():
            temporary.unlink()
    return str(target)


def flatten_document(source, target, indices, pause=0):
    import jflat
    _pause(pause)
    return write_atomically(target, lambda out: jflat.flatten_to(pathlib.Path(source), out,
                                                                 indices=indices, threads=1))


def flatten_range(source, start, end, target, pause=0):
    import jflat
    _pause(pause)
    data = read_lines(source, start, end)
    return write_atomically(target, lambda out: jflat.flatten_to(data, out, lines=True, threads=1))


def frame_of_document(source, indices, pause=0):
    import jflat
    _pause(pause)
    return jflat.to_pandas(pathlib.Path(source), indices=indices, threads=1)


def frame_of_range(source, start, end, pause=0):
    import jflat
    _pause(pause)
    return jflat.to_pandas(read_lines(source, start, end), lines=True, threads=1)


def tasks(input_dir, range_size):
    """(kind, source, start, end, output name) for every input file, in name order."""
    found = []
    for path in sorted(pathlib.Path(input_dir).iterdir()):
        if path.suffix == ".json":
            found.append(("document", str(path), 0, 0, path.stem + ".records"))
        elif path.suffix == ".jsonl":
            for number, (start, end) in enumerate(ranges(path, range_size)):
                found.append(("range", str(path), start, end, f"{path.stem}.{number:05d}.records"))
    return found


def size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text and text[-1].upper() in units:
        return int(text[:-1]) * units[text[-1].upper()]
    return int(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scheduler", required=True, help="the scheduler's address, tcp://HOST:PORT")
    parser.add_argument("--range-size", type=size, default="64M",
                        help="bytes of JSON Lines a task reads (default 64M)")
    parser.add_argument("--indices", action="store_true", help="indices in the documents' paths (-n)")
    parser.add_argument("--dataframe", action="store_true",
                        help="the records as a Dask DataFrame: count values per path")
    parser.add_argument("--again", action="store_true", help="redo outputs that exist already")
    parser.add_argument("--task-pause", type=float, default=0, metavar="SECONDS",
                        help="make every task take at least this long (to try failures)")
    parser.add_argument("input_dir")
    parser.add_argument("output_dir", nargs="?")
    args = parser.parse_args()
    if not args.dataframe and not args.output_dir:
        parser.error("OUTPUT_DIR is needed without --dataframe")

    from distributed import Client

    client = Client(args.scheduler)
    # The workers run elsewhere, from folders of their own: they are given absolute paths.
    work = tasks(pathlib.Path(args.input_dir).resolve(), args.range_size)
    if args.dataframe:
        import dask.dataframe
        import pandas
        from dask import delayed
        parts = [delayed(frame_of_document)(source, args.indices, args.task_pause) if kind == "document"
                 else delayed(frame_of_range)(source, start, end, args.task_pause)
                 for kind, source, start, end, _ in work]
        meta = pandas.DataFrame({"path": pandas.Series(dtype=object), "type": pandas.Series(dtype=object),
                                 "value": pandas.Series(dtype=object)})
        frame = dask.dataframe.from_delayed(parts, meta=meta)
        counts = frame.groupby("path").size().compute().sort_values(ascending=False)
        for path, count in counts.head(20).items():
            print(f"{count}\t{path}")
        return 0

    output = pathlib.Path(args.output_dir).resolve()
    output.mkdir(parents=True, exist_ok=True)
    futures = []
    started = time.monotonic()
    for kind, source, start, end, name in work:
        target = output / name
        if target.exists() and not args.again:
            continue
        if kind == "document":
            futures.append(client.submit(flatten_document, source, str(target), args.indices,
                                         args.task_pause, key=f"flatten-{name}-{uuid.uuid4().hex}", retries=2))
        else:
            futures.append(client.submit(flatten_range, source, start, end, str(target),
                                         args.task_pause, key=f"flatten-{name}-{uuid.uuid4().hex}", retries=2))
    failed = 0
    for future in futures:
        try:
            future.result()
        except Exception as error:  # noqa: BLE001 - reported, and the status says so
            print(f"dask_flatten: {future.key}: {type(error).__name__}: {error}", file=sys.stderr)
            failed += 1
    # A worker that died while writing left its temporary file: every task is over now, so
    # whatever temporary file of these outputs is left belongs to no running task.
    names = {name for *_, name in work}
    for leftover in output.glob(".*.part"):
        if leftover.name[1:].split(".records.", 1)[0] + ".records" in names:
            leftover.unlink(missing_ok=True)
    print(f"{len(futures) - failed} of {len(futures)} tasks written to {output} "
          f"in {time.monotonic() - started:.2f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
