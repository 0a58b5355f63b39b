#!/usr/bin/python3
"""Times the Python package against plain Python on the benchmark's corpora.

    python3 bench/python_bench.py [--size 32M] [--rounds 3] [--memory-size 1G] [--quick]
                                  [--corpora DIR] [FILE.json...]

For each corpus (strings, objects, numbers, made by bench/gen_corpus.cpp unless --corpora
names a folder that holds them) it prints one row: the seconds of the baseline
(bench/python_baseline.py: json.loads and a recursive walk), of pandas.json_normalize where
pandas is installed (on the document's longest array of objects, at the top or one member
down, which is where its output compares: one row per element, one column per path, without
the containers' own records; "-" where there is none), and of
jflat.flatten (iterated, each record a Python object), jflat.records (the bytes, in memory)
and jflat.flatten_to (to /dev/null), each with its speed-up over the baseline. Then, with
--memory, the peak resident memory of a process iterating over jflat.flatten on a document of
--memory-size against the baseline's on growing documents.

The package is imported from the interpreter's path (PYTHONPATH or an installed package).
Medians of --rounds runs.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

here = pathlib.Path(__file__).resolve().parent
root = here.parent
sys.path.insert(0, str(here))

import python_baseline  # noqa: E402

KINDS = ("strings", "objects", "numbers")


def generator():
    build = root / "build-release" / "bench-tools"
    subprocess.run(["cmake", "-S", str(here), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "gen_corpus", "-j4"], check=True,
                   stdout=subprocess.DEVNULL)
    return build / "gen_corpus"


def corpora(args):
    if args.corpora:
        folder = pathlib.Path(args.corpora)
        return [folder / f"{kind}.json" for kind in KINDS if (folder / f"{kind}.json").exists()]
    gen = generator()
    folder = root / "build-release" / "python-bench"
    folder.mkdir(parents=True, exist_ok=True)
    made = []
    for kind in KINDS:
        path = folder / f"{kind}-{args.size}.json"
        if not path.exists():
            with open(path, "wb") as out:
                subprocess.run([str(gen), kind, args.size], stdout=out, check=True)
        made.append(path)
    return made


def timed(function, rounds):
    times = []
    for _ in range(rounds):
        started = time.perf_counter()
        function()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def drain(iterator):
    for _ in iterator:
        pass


def _records_list(data):
    """The document's longest array of objects, at the top or one member down: what
    json_normalize makes one row each of."""
    candidates = [data] + (list(data.values()) if isinstance(data, dict) else [])
    lists = [c for c in candidates if isinstance(c, list) and c and all(isinstance(e, dict) for e in c)]
    return max(lists, key=len) if lists else None


def normalize(document):
    """json.loads and pandas.json_normalize of the document's array of objects, or None."""
    import json

    import pandas
    rows = _records_list(json.loads(document))
    return None if rows is None else pandas.json_normalize(rows)


def timing_rows(files, rounds):
    import jflat
    try:
        import pandas  # noqa: F401
        have_pandas = True
    except ImportError:
        have_pandas = False
    print(f"{'input':<22} {'MB':>7} {'baseline s':>10} {'normalize s':>11} {'flatten s':>9} "
          f"{'×':>5} {'records s':>9} {'×':>5} {'flatten_to s':>12} {'×':>5}")
    for path in files:
        document = path.read_bytes()
        if python_baseline.records_text(document) != jflat.records(document):
            sys.exit(f"{path}: the baseline's records differ from jflat's")
        base = timed(lambda: drain(python_baseline.flatten(document)), rounds)
        norm = "-"
        if have_pandas:
            try:
                if normalize(document) is not None:
                    norm = f"{timed(lambda: normalize(document), rounds):.3f}"
            except (ValueError, TypeError):
                norm = "-"
        flat = timed(lambda: drain(jflat.flatten(document)), rounds)
        rec = timed(lambda: jflat.records(document), rounds)
        to = timed(lambda: jflat.flatten_to(document, "/dev/null"), rounds)
        print(f"{path.name:<22} {len(document) / 1e6:>7.1f} {base:>10.3f} {norm:>11} {flat:>9.3f} "
              f"{base / flat:>5.1f} {rec:>9.3f} {base / rec:>5.1f} {to:>12.3f} {base / to:>5.1f}",
              flush=True)


# The high-water mark of this process's own memory: ru_maxrss would carry the parent's over a
# fork on Linux.
PEAK = """
def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
"""

MEMORY_SCRIPT = PEAK + """
import sys, pathlib
path = pathlib.Path(sys.argv[2])
if sys.argv[1] == "jflat":
    import jflat
    for _ in jflat.flatten(path, threads=1):
        pass
else:
    sys.path.insert(0, sys.argv[3])
    import python_baseline
    for _ in python_baseline.flatten(path.read_bytes()):
        pass
print(peak())
"""

IDLE_SCRIPT = PEAK + """
import jflat
print(peak())
"""


def peak_kib(*args):
    run = subprocess.run([sys.executable, "-c", *args], capture_output=True, text=True, check=True)
    return int(run.stdout.split()[-1])


def memory_rows(size):
    gen = generator()
    idle = peak_kib(IDLE_SCRIPT)
    print(f"\ninterpreter with jflat imported, idle: {idle / 1024:.1f} MiB peak resident")
    print(f"{'document':<22} {'MB':>7} {'jflat.flatten MiB':>17} {'over idle':>9} {'baseline MiB':>12}")
    with tempfile.TemporaryDirectory() as scratch:
        sizes = ["4M", "16M", "64M"] + ([size] if size not in ("4M", "16M", "64M") else [])
        for each in sizes:
            path = pathlib.Path(scratch) / f"objects-{each}.json"
            with open(path, "wb") as out:
                subprocess.run([str(gen), "objects", each], stdout=out, check=True)
            mine = peak_kib(MEMORY_SCRIPT, "jflat", str(path))
            # The baseline holds the document and its values: past 64M it is left out.
            theirs = "-"
            if path.stat().st_size <= 80e6:
                theirs = f"{peak_kib(MEMORY_SCRIPT, 'baseline', str(path), str(here)) / 1024:.1f}"
            print(f"{path.name:<22} {path.stat().st_size / 1e6:>7.1f} {mine / 1024:>17.1f} "
                  f"{(mine - idle) / 1024:>9.1f} {theirs:>12}", flush=True)
            path.unlink()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="32M", help="size of each generated corpus (default 32M)")
    parser.add_argument("--rounds", type=int, default=3, help="timed runs of each (default 3)")
    parser.add_argument("--corpora", help="a folder holding strings.json, objects.json, numbers.json")
    parser.add_argument("--memory", action="store_true", help="also the memory rows")
    parser.add_argument("--memory-size", default="1G", help="largest document of the memory rows")
    parser.add_argument("--quick", action="store_true", help="1M corpora, 1 round, memory up to 16M")
    parser.add_argument("files", nargs="*", type=pathlib.Path)
    args = parser.parse_args()
    if args.quick:
        args.size, args.rounds, args.memory_size = "1M", 1, "16M"
    timing_rows(corpora(args) + args.files, args.rounds)
    if args.memory:
        memory_rows(args.memory_size)


if __name__ == "__main__":
    main()
