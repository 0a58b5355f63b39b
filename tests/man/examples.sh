#!/usr/bin/env bash
# Runs every example of the manual page and of the README and compares its
# output with the output printed there, so that neither can drift from what
# the program does.
#
#   examples.sh [--update] DOCUMENT... JFLAT JUNFLAT SAMPLE
#
# A DOCUMENT is a page source (doc/jflat.1, doc/junflat.1) or a Markdown
# file (a name ending in .md, such as README.md); JFLAT and JUNFLAT are the
# built programs (or scripts that run them), SAMPLE the file the examples
# read as sample.json and as examples/sample.json (examples/sample.json).
# Each example runs in an empty directory that holds only those two and,
# as the README's commands run at the top of a built tree, build/jflat and
# build/junflat, with JFLAT and JUNFLAT first on PATH as jflat and junflat.
# A command's output is its standard output and standard error together.
#
# In a page, an example is an .EX/.EE block whose lines starting with "$ "
# are commands; the lines after a command, up to the next command or .EE,
# are its output, written in the page's escapes: \e for a backslash, \- for
# a minus, \(aq for a quote, \(ha for a caret, \& before a leading dot.
#
# In Markdown, an example is an indented code block (four spaces) whose
# lines starting with "$ " are commands; the indented lines after a command,
# up to the next command or the first line that is not indented, are its
# output, as they are (an empty output line is four spaces). Code blocks
# without a "$ " line are not examples.
#
# With --update the outputs in each DOCUMENT are replaced by the real ones
# instead of being checked.
set -euo pipefail

update=0
if [ "${1:-}" = --update ]; then update=1; shift; fi
if [ $# -lt 4 ]; then
  echo "usage: $0 [--update] DOCUMENT... JFLAT JUNFLAT SAMPLE" >&2
  exit 2
fi
documents=("${@:1:$#-3}")
jflat=${*: -3:1}
junflat=${*: -2:1}
sample=${*: -1}
for f in "${documents[@]}" "$jflat" "$junflat" "$sample"; do
  [ -f "$f" ] || { echo "examples.sh: no such file: $f" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/run/examples" "$work/run/build"
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
for dir in "$work/bin" "$work/run/build"; do
  ln -s "$(absolute "$jflat")" "$dir/jflat"
  ln -s "$(absolute "$junflat")" "$dir/junflat"
done
cp "$sample" "$work/run/sample.json"
cp "$sample" "$work/run/examples/sample.json"

# The page's escapes: text of a command as the shell should see it, and
# output bytes as the page writes them.
page_unescape() {
  sed -e 's/\\e/\x01/g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(ha/^/g' \
      -e 's/\\(ti/~/g' -e 's/\\(dq/"/g' -e 's/\\(ga/`/g' -e 's/\\&//g' -e 's/\x01/\\/g'
}
page_escape() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/'/\\\\(aq/g" -e 's/\^/\\(ha/g' \
      -e 's/~/\\(ti/g' -e 's/`/\\(ga/g' -e 's/^\./\\\&./'
}
# Markdown's code blocks: the same text, indented.
markdown_unindent() { sed -e 's/^    //'; }
markdown_indent() { sed -e 's/^/    /'; }

total_failures=0

# Checks (or updates) the examples of one document.
check_document() {
  local document=$1 format=page prompt='$ '
  case $document in *.md) format=markdown prompt='    $ ' ;; esac
  local lines=() out=() expected=()
  local failures=0 count=0 in_block=0 cmd=''
  mapfile -t lines < "$document"

  # Closes the command collected so far.
  finish() {
    [ -n "$cmd" ] || return 0
    count=$((count + 1))
    local shell_cmd actual want=''
    if [ $format = page ]; then
      shell_cmd=$(printf '%s\n' "${cmd#"$prompt"}" | page_unescape)
    else
      shell_cmd=${cmd#"$prompt"}
    fi
    actual=$(
      (cd "$work/run" && PATH="$work/bin:$PATH" LC_ALL=C bash -c "$shell_cmd" 2>&1) |
        if [ $format = page ]; then page_escape; else markdown_indent; fi
      echo x
    )
    actual=${actual%x}
    if [ ${#expected[@]} -gt 0 ]; then want=$(printf '%s\n' "${expected[@]}"); want+=$'\n'; fi
    if [ $update -eq 1 ]; then
      local got
      if [ -n "$actual" ]; then mapfile -t got <<< "${actual%$'\n'}"; out+=("${got[@]}"); fi
    elif [ "$actual" != "$want" ]; then
      failures=$((failures + 1))
      echo "FAIL ($document): $shell_cmd"
      diff <(printf '%s' "$want") <(printf '%s' "$actual") | sed 's/^/    /' || true
    fi
    cmd='' expected=()
  }

  local line
  for line in "${lines[@]}"; do
    if [ $format = page ]; then
      # Commands and their output only between .EX and .EE.
      if [ $in_block -eq 0 ]; then
        out+=("$line")
        [ "$line" = .EX ] && in_block=1
        continue
      fi
      if [ "$line" = .EE ]; then
        finish; out+=("$line"); in_block=0
        continue
      fi
    elif [ "${line#    }" = "$line" ]; then
      # Any line that is not indented ends a code block.
      finish; out+=("$line")
      continue
    fi
    if [ "${line#"$prompt"}" != "$line" ]; then
      finish; cmd=$line; out+=("$line")
    elif [ -n "$cmd" ]; then
      expected+=("$line")
    else
      out+=("$line")
    fi
  done
  finish

  if [ $count -eq 0 ]; then
    echo "examples.sh: no examples found in $document" >&2
    exit 1
  fi
  if [ $update -eq 1 ]; then
    printf '%s\n' "${out[@]}" > "$document"
    echo "updated the output of $count examples in $document"
  else
    echo "examples in $document: $count run, $failures with other output"
    total_failures=$((total_failures + failures))
  fi
}

for document in "${documents[@]}"; do check_document "$document"; done
[ $total_failures -eq 0 ]
