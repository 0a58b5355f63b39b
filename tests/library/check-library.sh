#!/usr/bin/env bash
# check-library.sh NM LIBRARY...: what the library promises its callers,
# read from its symbols.
# - No writable state at namespace or class scope: no symbol in a writable
#   section (.data, .bss, their thread-local kin, common symbols), whatever
#   its binding (local, global, weak or unique, as inline variables are).
#   Tables that relocation fills in once and that stay constant
#   (.data.rel.ro), the guard variables of constants built once, and what
#   sanitizers and profilers add to every object are allowed.
# - It never ends the process, and allocates only through its allocator
#   seam: the C library's allocator only in the default allocator, and the
#   writes to standard streams only in the platform seam, for the programs.
set -euo pipefail
nm_tool=$1
shift
failed=0

for library in "$@"; do
  listing=$("$nm_tool" -A -f sysv "$library")
  state=$(awk -F'|' '{
      name = $1; sub(/^.*: */, "", name); gsub(/ /, "", name)
      class = $3; gsub(/ /, "", class)
      section = $7; gsub(/ /, "", section)
      writable = (section ~ /^\.(data|bss|tdata|tbss)/ && section !~ /^\.data\.rel\.ro/) || section == "*COM*"
      tools = name ~ /^__(odr_asan|asan|ubsan|tsan|sancov|gcov|llvm)/
      if (writable && class != "U" && name !~ /^_ZGV/ && !tools) print name " (" section ")"
    }' <<<"$listing")
  if [ -n "$state" ]; then
    echo "$library: writable state:" >&2
    echo "$state" >&2
    failed=1
  fi

  calls=$("$nm_tool" -A "$library" | awk '$2 == "U" || $3 == "U" {
      split($1, where, ":"); object = where[2]
      symbol = $NF
      if (symbol ~ /^(exit|_exit|_Exit|quick_exit|abort|atexit)$/) print object ": ends the process: " symbol
      else if (symbol ~ /^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|_Znwm|_Znam|_ZdlPv|_ZdaPv|_ZdlPvm|_ZdaPvm)$/ && object !~ /^allocator\.cpp\./)
        print object ": allocates outside the allocator seam: " symbol
      else if (symbol ~ /^(write|fwrite|printf|fprintf|puts|fputs|putchar|fputc|perror|WriteFile)$/ && object !~ /^(posix|windows)\.cpp\./)
        print object ": writes outside the platform seam: " symbol
    }')
  if [ -n "$calls" ]; then
    echo "$library:" >&2
    echo "$calls" >&2
    failed=1
  fi
done

exit $failed
