#!/usr/bin/env bash
# The names the shared library exports, with their versions and demangled,
# must be those of the committed list: a name that appears or goes changes
# what programs built against the library may call, and so is made on
# purpose, together with the list.
#
#   check-exports.sh NM LIBRARY LIST            compare
#   check-exports.sh NM LIBRARY LIST --update   rewrite LIST from LIBRARY
#
# NM is the build's nm (the target's, in a cross build).
set -uo pipefail
nm=${1:?usage: check-exports.sh NM LIBRARY LIST [--update]}
library=${2:?usage: check-exports.sh NM LIBRARY LIST [--update]}
list=${3:?usage: check-exports.sh NM LIBRARY LIST [--update]}

# One line a name: NAME@VERSION, the version node itself as the name alone.
exported=$("$nm" -D --defined-only -C "$library" | sed -E 's/^[0-9a-fA-F]* [A-Za-z] //; s/@@/@/' | LC_ALL=C sort) ||
  { echo "FAIL: $nm cannot read $library"; exit 1; }
[ -n "$exported" ] || { echo "FAIL: $library exports nothing"; exit 1; }

if [ "${4:-}" = --update ]; then
  {
    echo "# The names libjflat.so exports, NAME@VERSION, demangled, in C-locale order."
    echo "# Checked by tests/library/check-exports.sh; rewritten by"
    echo "#   cmake --build BUILD --target update_exports"
    printf '%s\n' "$exported"
  } >"$list"
  echo "wrote $list"
  exit 0
fi

expected=$(grep -v '^#' "$list" | LC_ALL=C sort)
if [ "$exported" != "$expected" ]; then
  echo "FAIL: $library exports other names than $list lists"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$exported") | sed -n 's/^</  listed, not exported:/p; s/^>/  exported, not listed:/p'
  echo "If the change is meant (a new function, in a new version node of cmake/library/libjflat.map),"
  echo "write the list again with: cmake --build BUILD --target update_exports"
  exit 1
fi
echo "$(wc -l <<<"$exported") names exported, as listed"
