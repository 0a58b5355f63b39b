#!/usr/bin/env bash
# "man 3 FUNCTION" finds the library's page for every function of the C
# interface: the pages the build installs into man3/ (the library's page
# and one page of each function's name that points to it), put in a
# manual tree of their own, are looked up by man as an installed tree is.
#
#   check-function-pages.sh HEADER PAGE FUNCTION-PAGE...
#
# Exits 77 (CTest's "skipped") when man is not installed.
set -uo pipefail
header=${1:?usage: check-function-pages.sh HEADER PAGE FUNCTION-PAGE...}
page=${2:?usage: check-function-pages.sh HEADER PAGE FUNCTION-PAGE...}
shift 2
command -v man >/dev/null || { echo "man is not installed: skipped"; exit 77; }

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/man3"
cp "$page" "$@" "$tree/man3/"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

functions=$(sed -n 's/^JFLAT_API .*[ *]\(jflat_[a-z_]*\)(.*/\1/p' "$header" | sort -u)
[ -n "$functions" ] || fail "no JFLAT_API functions found in $header"
for function in $functions; do
  found=$(man -M "$tree" -w 3 "$function" 2>/dev/null) || { fail "man 3 $function finds no page"; continue; }
  # man names the page the .so request leads to.
  [ "$found" = "$tree/man3/$function.3" ] || [ "$found" = "$tree/man3/$(basename "$page")" ] ||
    fail "man 3 $function finds $found"
  shown=$(MANWIDTH=200 man -M "$tree" 3 "$function" 2>/dev/null | col -b)
  grep -q "^LIBJFLAT(3)" <<<"$shown" || fail "man 3 $function does not show the library's page"
  grep -qE "[ *]$function\(" <<<"$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' <<<"$shown")" ||
    fail "man 3 $function shows a page whose synopsis does not declare it"
done
# No page of a name the header does not declare.
for file in "$@"; do
  name=$(basename "$file" .3)
  grep -qx "$name" <<<"$functions" || fail "$file is the page of $name, which $header does not declare"
done
[ $failures -eq 0 ] || { echo "function pages: $failures failures"; exit 1; }
echo "function pages: man 3 finds each of $(wc -w <<<"$functions") functions"
