#!/usr/bin/env bash
# Checks a manual page: it renders without a single warning, its
# DIAGNOSTICS section lists exactly the program's messages, and (given the
# binary) each message the program really writes is in that list, with the
# exit status the page gives for it. The page's name (jflat.1, junflat.1)
# says which program it is for. The library's page, libjflat.3, must
# render as cleanly and, given the directory of the library's headers
# (include/), name every value of every enumeration they declare: the
# results a call can end with.
#
#   check-page.sh PAGE [PROGRAM [--no-memory | --memory-only]]
#   check-page.sh libjflat.3 [INCLUDE-DIRECTORY]
#
# Exits 77 (CTest's "skipped") when neither groff nor mandoc is installed.
# --no-memory leaves out the case that runs out of memory under a ulimit,
# which sanitizer builds and emulated programs cannot take; --memory-only
# checks that case alone.
set -uo pipefail

page=${1:?usage: check-page.sh PAGE [PROGRAM [--no-memory | --memory-only]]}
program_name=$(basename "$page")
program_name=${program_name%.[13]}
case $program_name in jflat | junflat | libjflat) ;; *) echo "check-page.sh: a page of jflat, junflat or libjflat, not $page"; exit 2 ;; esac
jflat=${2:-}
memory_case=1 other_checks=1
case ${3:-} in
  --no-memory) memory_case=0 ;;
  --memory-only) other_checks=0 ;;
esac
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

have_groff=0 have_mandoc=0
command -v groff >/dev/null && have_groff=1
command -v mandoc >/dev/null && have_mandoc=1
if [ $have_groff -eq 0 ] && [ $have_mandoc -eq 0 ]; then
  echo "neither groff nor mandoc is installed: skipped"
  exit 77
fi

# 1. Rendering: every warning is a failure.
if [ $have_groff -eq 1 ] && [ $other_checks -eq 1 ]; then
  for device in '' -Tutf8 -Tascii; do
    warnings=$(groff -man -ww -z $device "$page" 2>&1) || fail "groff -man -ww -z $device exited non-zero"
    [ -z "$warnings" ] || fail "groff -man -ww -z $device: $warnings"
  done
fi
if [ $have_mandoc -eq 1 ] && [ $other_checks -eq 1 ]; then
  warnings=$(mandoc -T lint -W all "$page" 2>&1) || fail "mandoc -T lint exited non-zero"
  [ -z "$warnings" ] || fail "mandoc -T lint -W all: $warnings"
fi

# The page as plain text, wide enough that no tag is broken.
if [ $have_groff -eq 1 ]; then
  text=$(groff -man -Tascii -P-cbou -rLL=200n "$page" 2>/dev/null)
else
  text=$(mandoc -T ascii -O width=200 "$page" | col -b)
fi

# 2. The library's page names every enumerator of its headers.
if [ "$program_name" = libjflat ]; then
  headers=${2:-}
  if [ -n "$headers" ]; then
    [ -d "$headers/jflat" ] || { echo "FAIL: no headers in $headers/jflat"; exit 1; }
    # The names between the braces of each enum, before any "=".
    enumerators=$(sed -e 's|//.*||' "$headers"/jflat/*.h | awk '
      !on && /(^|[^[:alnum:]_])enum([^[:alnum:]_]|$)/ { on = 1; body = "" }
      on { body = body " " $0 }
      on && /}/ {
        sub(/^[^{]*[{]/, "", body); sub(/}.*/, "", body)
        n = split(body, items, ",")
        for (i = 1; i <= n; i++) if (match(items[i], /[A-Za-z_][A-Za-z0-9_]*/)) print substr(items[i], RSTART, RLENGTH)
        on = 0
      }' | sort -u)
    [ -n "$enumerators" ] || fail "no enumerators found in $headers/jflat"
    for name in $enumerators; do
      grep -qw -- "$name" <<<"$text" || fail "the page does not name $name"
    done
  fi
  if [ $failures -ne 0 ]; then
    echo "manual page check: $failures failures"
    exit 1
  fi
  echo "manual page check: clean"
  exit 0
fi

# 3. DIAGNOSTICS: the tags of its list are the messages.
section() { # the lines of one section of the rendered page
  printf '%s\n' "$text" | awk -v name="$1" '/^[A-Z]/ { on = ($0 == name); next } on'
}
listed=$(section DIAGNOSTICS | awk '
  /^       [^ ]/ { candidate = substr($0, 8); next }
  /^              [^ ]/ && candidate != "" { print candidate }
  { candidate = "" }')
separator_messages='invalid character
invalid number
unsupported format
unsupported escape character'
if [ "$program_name" = jflat ]; then
  expected="usage: name [-n] [-r] [-u] [-F fs] [-R rs]
$separator_messages
error: invalid JSON
error: invalid JSON on line N
error: cannot allocate enough memory
read error: <stdin>
write error: <stdout>"
else
  expected="usage: junflat [-c] [-u] [-F fs] [-R rs]
$separator_messages
junflat: line N: not a record
junflat: line N: unknown type
junflat: line N: bad escape
junflat: line N: bad value
junflat: line N: does not fit the open containers
junflat: line N: records out of order
junflat: WHICH separator 'B': REASON
junflat: field and record separators are both 'B'
junflat: cannot allocate enough memory
junflat: read error: <stdin>
junflat: write error: <stdout>"
fi
if [ $other_checks -eq 1 ] && [ "$listed" != "$expected" ]; then
  fail "DIAGNOSTICS does not list exactly the program's messages"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$listed") | sed 's/^/    /'
fi
# The status the page gives for a message: the "Status N." in its entry.
status_of() {
  section DIAGNOSTICS | awk -v tag="       $1" '
    $0 == tag { on = 1; next }
    on && /^ *$/ { exit }
    on { body = body " " $0 }
    END { gsub(/ +/, " ", body); if (match(body, /Status [0-9]/)) print substr(body, RSTART + 7, 1) }'
}

# 4. The binary writes those messages, with those statuses.
if [ -n "$jflat" ]; then
  [ -x "$jflat" ] || { echo "FAIL: not an executable: $jflat"; exit 1; }
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # case NAME: runs the rest of the line with its standard error in a file.
  check_case() {
    local what=$1; shift
    "$@" 2> "$tmp/err" >/dev/null
    local status=$?
    local message
    message=$(cat "$tmp/err"; echo x); message=${message%x}
    if [ "${message%$'\n'}" = "$message" ] || [ "$(printf '%s' "$message" | wc -l)" -ne 1 ]; then
      fail "$what: standard error is not one line: $(printf '%q' "$message")"
      return
    fi
    message=${message%$'\n'}
    message=${message/#"usage: $jflat "/usage: name }
    # junflat's line numbers are the N of the page.
    [[ $message =~ ^(junflat: line )[0-9]+(: .*)$ ]] && message="${BASH_REMATCH[1]}N${BASH_REMATCH[2]}"
    # And so are those of jflat -l.
    [[ $message =~ ^(error: invalid JSON on line )[0-9]+$ ]] && message="${BASH_REMATCH[1]}N"
    # A refused separator: the kind, the byte and the reason are its WHICH,
    # B and REASON.
    [[ $message =~ ^junflat:\ (field|record)\ separator\ \'[^\']+\':\ (.*)$ ]] &&
      message="junflat: WHICH separator 'B': REASON"
    [[ $message =~ ^(junflat: field and record separators are both )\'[^\']+\'$ ]] &&
      message="${BASH_REMATCH[1]}'B'"
    if ! grep -qxF -- "$message" <<<"$listed"; then
      fail "$what: message not in DIAGNOSTICS: $message"
    elif [ "$(status_of "$message")" != "$status" ]; then
      fail "$what: exit status $status, but the page gives $(status_of "$message") for: $message"
    fi
  }
  if [ "$program_name" = jflat ]; then
    full_input='[1,2]'
    # A 300 MB string under a 200 MB address space limit.
    huge_input='printf "\""; head -c 300000000 /dev/zero | tr "\\0" a; printf "\""'
  else
    full_input=$(printf '\ta\t\n[]\ts\ta')
    # A 300 MB record under a 200 MB address space limit.
    huge_input='printf "\\ts\\t"; head -c 300000000 /dev/zero | tr "\\0" a'
  fi
  if [ $other_checks -eq 1 ]; then
    check_case "unknown option" "$jflat" -z
    check_case "-F without value" "$jflat" -F
    check_case "empty separator" "$jflat" -F ''
    check_case "separator 256" "$jflat" -F 256
    check_case "separator \\tt" "$jflat" -F '\tt'
    check_case "separator \\q" "$jflat" -R '\q'
    check_case "unreadable input" sh -c '"$0" < /' "$jflat"
    if [ "$program_name" = jflat ]; then
      check_case "unfinished array" sh -c 'echo "[1," | "$0"' "$jflat"
      check_case "bad line" sh -c 'printf "1\\n1 2\\n" | "$0" -l' "$jflat"
    else
      check_case "operand" "$jflat" records.txt
      check_case "no separator" sh -c 'echo ".a" | "$0"' "$jflat"
      check_case "unknown type" sh -c 'printf "\tx\t1\n" | "$0"' "$jflat"
      check_case "bad escape" sh -c 'printf "\ts\t\\\\q\n" | "$0"' "$jflat"
      check_case "bad value" sh -c 'printf "\tb\tyes\n" | "$0"' "$jflat"
      check_case "does not fit" sh -c 'printf "\tn\t1\n.a\tn\t2\n" | "$0"' "$jflat"
      check_case "out of order" sh -c 'printf ".a[1]\tn\t1\n.a[0]\tn\t2\n" | "$0"' "$jflat"
      check_case "separator in paths" "$jflat" -F .
      check_case "separators alike" "$jflat" -F , -R ,
    fi
    if [ -w /dev/full ]; then
      check_case "full output" sh -c 'printf "%s\n" "$1" | "$0" > /dev/full' "$jflat" "$full_input"
    fi
  fi
  if [ $memory_case -eq 1 ]; then
    check_case "out of memory" sh -c "ulimit -v 200000; { $huge_input; } | \"\$0\"" "$jflat"
  fi
fi

if [ $failures -ne 0 ]; then
  echo "manual page check: $failures failures"
  exit 1
fi
echo "manual page check: clean"
