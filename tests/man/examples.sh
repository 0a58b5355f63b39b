#!/usr/bin/env bash
# Runs every example of the manual page and compares its output with the
# output printed in the page, so that the EXAMPLES section stays true.
#
#   examples.sh [--update] PAGE JFLAT SAMPLE [PROGRAM...]
#
# PAGE is the page source (doc/jflat.1), JFLAT the built binary, SAMPLE the
# file the examples read as sample.json (examples/sample.json); each
# PROGRAM (junflat, for its page) is on the examples' PATH too, by its name. In the page,
# an example is an .EX/.EE block whose lines starting with "$ " are commands;
# the lines after a command, up to the next command or .EE, are its output
# (standard output and standard error together), written in the page's
# escapes: \e for a backslash, \- for a minus, \(aq for a quote, \(ha for a
# caret, \& before a leading dot. With --update the outputs in PAGE are
# replaced by the real ones instead of being checked.
set -euo pipefail

update=0
if [ "${1:-}" = --update ]; then update=1; shift; fi
if [ $# -lt 3 ]; then
  echo "usage: $0 [--update] PAGE JFLAT SAMPLE [PROGRAM...]" >&2
  exit 2
fi
page=$1 jflat=$2 sample=$3
shift 3
for f in "$page" "$jflat" "$sample" "$@"; do
  [ -f "$f" ] || { echo "examples.sh: no such file: $f" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run"
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
ln -s "$(absolute "$jflat")" "$work/bin/jflat"
for program in "$@"; do ln -s "$(absolute "$program")" "$work/bin/$(basename "$program")"; done
cp "$sample" "$work/run/sample.json"

# Text of a command as the shell should see it.
unescape() {
  sed -e 's/\\e/\x01/g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(ha/^/g' \
      -e 's/\\(ti/~/g' -e 's/\\(dq/"/g' -e 's/\\(ga/`/g' -e 's/\\&//g' -e 's/\x01/\\/g'
}
# Output bytes as the page writes them.
escape() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/'/\\\\(aq/g" -e 's/\^/\\(ha/g' \
      -e 's/~/\\(ti/g' -e 's/`/\\(ga/g' -e 's/^\./\\\&./'
}
run_example() {
  (cd "$work/run" && PATH="$work/bin:$PATH" LC_ALL=C bash -c "$1" 2>&1) | escape
}

mapfile -t lines < "$page"
out=()          # the page as rewritten by --update
failures=0 count=0
in_ex=0 cmd='' expected=()

finish() {      # closes the command collected so far
  [ -n "$cmd" ] || return 0
  count=$((count + 1))
  local shell_cmd actual
  shell_cmd=$(printf '%s\n' "$cmd" | unescape)
  actual=$(run_example "${shell_cmd#\$ }"; echo x)
  actual=${actual%x}
  local want=''
  if [ ${#expected[@]} -gt 0 ]; then want=$(printf '%s\n' "${expected[@]}"); want+=$'\n'; fi
  if [ $update -eq 1 ]; then
    if [ -n "$actual" ]; then mapfile -t got <<< "${actual%$'\n'}"; out+=("${got[@]}"); fi
  elif [ "$actual" != "$want" ]; then
    failures=$((failures + 1))
    echo "FAIL: ${shell_cmd#\$ }"
    diff <(printf '%s' "$want") <(printf '%s' "$actual") | sed 's/^/    /' || true
  fi
  cmd='' expected=()
}

for line in "${lines[@]}"; do
  if [ $in_ex -eq 0 ]; then
    out+=("$line")
    [ "$line" = .EX ] && in_ex=1
    continue
  fi
  if [ "$line" = .EE ]; then
    finish; out+=("$line"); in_ex=0
  elif [ "${line#\$ }" != "$line" ]; then
    finish; cmd=$line; out+=("$line")
  elif [ -n "$cmd" ]; then
    expected+=("$line")
  else
    out+=("$line")
  fi
done

if [ $count -eq 0 ]; then
  echo "examples.sh: no examples found in $page" >&2
  exit 1
fi
if [ $update -eq 1 ]; then
  printf '%s\n' "${out[@]}" > "$page"
  echo "updated the output of $count examples in $page"
  exit 0
fi
echo "examples: $count run, $failures with other output"
[ $failures -eq 0 ]
