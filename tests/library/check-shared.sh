#!/usr/bin/env bash
# The shared library of the build, used as programs outside the project use
# it: examples/flatten.c linked against it, and examples/records.py loading
# it with Python's ctypes, must each write jflat's records, byte for byte,
# on the sample and on a few documents that exercise the escapes, NUL
# bytes and a fault (where they write the records before it and fail, as
# jflat does).
#
#   check-shared.sh SOURCE-DIR LIBRARY JFLAT [--python] -- EXAMPLE-COMMAND...
#
# JFLAT runs jflat (its runner under an emulator); EXAMPLE-COMMAND runs the
# linked flatten.c (with the emulator's words first, in a cross build).
# --python also runs records.py, with python3 (skipped, saying so, when
# there is none).
set -uo pipefail
source_dir=${1:?usage: check-shared.sh SOURCE-DIR LIBRARY JFLAT [--python] -- EXAMPLE-COMMAND...}
library=${2:?usage}
jflat=${3:?usage}
shift 3
python=0
if [ "${1:-}" = --python ]; then python=1; shift; fi
[ "${1:-}" = -- ] || { echo "usage: check-shared.sh SOURCE-DIR LIBRARY JFLAT [--python] -- EXAMPLE-COMMAND..."; exit 2; }
shift
example=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cp "$source_dir/examples/sample.json" "$work/sample.json"
# Escapes of every kind the writer changes, a NUL byte in a name, numbers and literals.
printf '{"a\\u0000b":"x\\ty\\\\z\\n","n":[1.5e3,-0,true,false,null],"u":"\\u00e9\\ud83d\\ude00","e":{},"l":[]}' >"$work/escapes.json"
# Cut short inside an object: the records before, then a failure.
printf '{"a":[1,"x\\u0000y",{"b":' >"$work/cut.json"
# Not JSON after a good start.
printf '[1,2,x]' >"$work/invalid.json"

[ $python -eq 0 ] || command -v python3 >/dev/null || { echo "python3 is not installed: records.py skipped"; python=0; }
for document in "$work"/*.json; do
  name=$(basename "$document")
  status=0
  "$jflat" <"$document" >"$work/expected" 2>/dev/null || status=$?
  got=0
  "${example[@]}" <"$document" >"$work/got" 2>/dev/null || got=$?
  cmp -s "$work/expected" "$work/got" || fail "flatten.c on the shared library writes other records than jflat on $name"
  { [ $status -eq 0 ] && [ $got -eq 0 ]; } || { [ $status -ne 0 ] && [ $got -ne 0 ]; } ||
    fail "flatten.c on the shared library exits with $got on $name, jflat with $status"
  if [ $python -eq 1 ]; then
    got=0
    JFLAT_LIBRARY=$library python3 "$source_dir/examples/records.py" "$document" >"$work/got" 2>"$work/err" || got=$?
    cmp -s "$work/expected" "$work/got" || fail "records.py writes other records than jflat on $name: $(head -c 300 "$work/err")"
    { [ $status -eq 0 ] && [ $got -eq 0 ]; } || { [ $status -ne 0 ] && [ $got -eq 1 ]; } ||
      fail "records.py exits with $got on $name, jflat with $status"
  fi
done
[ $failures -eq 0 ] || { echo "shared library: $failures failures"; exit 1; }
if [ $python -eq 1 ]; then which="flatten.c and records.py write"; else which="flatten.c writes"; fi
echo "shared library: $which jflat's records of $(ls "$work"/*.json | wc -l) documents"
