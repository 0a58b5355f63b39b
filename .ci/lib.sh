# What the checks of this directory share; each sources it first:
#   source "$(dirname "$0")/lib.sh"
# It stops at the first failing command, moves to the top of the repository
# (root), and gives:
#   step, die, quiet              progress, failure, commands shown when they fail
#   need_command, need_file,      what a fresh machine lacks, installed with
#   install_needed                one apt-get
#   make_work_dir, on_exit        a scratch directory, removed at the end
#   native_programs               the native jflat and junflat (native_build)
#   document_generator,           the benchmark's documents
#   generate_documents
#   corpus_dir                    the outside corpus, JFLAT_CORPUS_DIR
#   native_records                the native jflat's records of a document
#   invoke, run_into,             one run, through one of several kinds of
#   what_differs                  streams, kept in files, and two such runs
#                                 compared byte for byte
#   run_native, compare_run,      a build for another target compared with
#   compare_runs, compare_all     the native programs: one run, one input
#                                 under option sets, or every input in
#                                 parallel
#   jflat_option_sets, ...        what every such comparison is made on
# The settings they read are listed at the head of .ci/run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
check_name=$(basename "$0")

step() { echo "-- $*"; }
die() { echo "$check_name: $*" >&2; exit 1; }

# quiet COMMAND...: runs COMMAND with its output kept aside, and shows that
# output only when it fails.
quiet() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    cat "$log"
    rm -f "$log"
    die "failed (status $status): $*"
  fi
  rm -f "$log"
}

# need_command COMMAND [PACKAGE] and need_file FILE PACKAGE note the Debian
# package that brings what is missing; install_needed [APT-OPTIONS...]
# installs all of them at once, when there are any.
needed_packages=()
need_command() { command -v "$1" >/dev/null || needed_packages+=("${2:-$1}"); }
need_file() { [ -e "$1" ] || needed_packages+=("$2"); }
need_build_tools() {
  need_command cmake
  need_command g++
  need_command make
}
install_needed() {
  [ ${#needed_packages[@]} -gt 0 ] || return 0
  mapfile -t needed_packages < <(printf '%s\n' "${needed_packages[@]}" | sort -u)
  step "installing ${needed_packages[*]}"
  apt-get update -q
  # Waits for another apt-get or dpkg to finish instead of failing at once.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 "$@" "${needed_packages[@]}"
  needed_packages=()
}

# make_work_dir: a scratch directory in work, removed when the check ends,
# after the commands given to on_exit COMMAND (in the order given).
work=
exit_commands=()
on_exit() { exit_commands+=("$1"); }
leave() {
  local command
  for command in "${exit_commands[@]}"; do eval "$command" || true; done
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
make_work_dir() {
  work=$(mktemp -d)
  trap leave EXIT
}

# native_programs: native_build is the absolute path of a build tree that
# holds the native jflat and junflat: JFLAT_BUILD_DIR (default build, which
# .ci/run makes first), or build-native, made here as .ci/run makes its
# own (a Release build) when that one lacks them.
native_programs() {
  native_build=${JFLAT_BUILD_DIR:-build}
  if [ ! -x "$native_build/jflat" ] || [ ! -x "$native_build/junflat" ]; then
    step "no programs in $native_build: building them into build-native"
    native_build=build-native
    quiet cmake -S . -B "$native_build" -DJFLAT_TESTS=OFF
    quiet cmake --build "$native_build" -j"$(nproc)" --target jflat junflat
  fi
  native_build=$(cd "$native_build" && pwd)
}

# document_generator: builds the benchmark's generator (bench/) into
# build-ci-tools once; gen_corpus is its path. generate_documents SIZE DIR
# writes one document of each kind, DIR/KIND.json, of about SIZE bytes.
document_kinds=(strings objects numbers)
document_generator() {
  quiet cmake -S bench -B build-ci-tools -DCMAKE_BUILD_TYPE=Release
  quiet cmake --build build-ci-tools -j"$(nproc)" --target gen_corpus
  gen_corpus=$root/build-ci-tools/gen_corpus
}
generate_documents() {
  local size=$1 dir=$2 kind
  [ -n "${gen_corpus:-}" ] || document_generator
  mkdir -p "$dir"
  for kind in "${document_kinds[@]}"; do "$gen_corpus" "$kind" "$size" >"$dir/$kind.json"; done
}

# The outside corpus: a folder holding jsontestsuite/ (the conformance
# suite) and bench/ (documents for the benchmark), the same folder the
# round-trip tests read.
corpus_dir=${JFLAT_CORPUS_DIR:-$root/../shared/corpus}

# native_records DOCUMENT DIR: the native jflat's records of DOCUMENT, in
# DIR/NAME.plain (as jflat writes them by default), NAME.indexed (-n) and
# NAME.stripped (-F , -R ;), NAME being the document's without .json; and
# the records of its first array, that array's path taken off, as those of
# JSON Lines, for junflat -l: NAME.lines and NAME.lines-indexed. Fails,
# leaving none of them, when jflat does not take the document.
native_records() {
  local document=$1 base
  base=$2/$(basename "$1" .json)
  if "$native_build/jflat" <"$document" >"$base.plain" 2>/dev/null &&
     "$native_build/jflat" -n <"$document" >"$base.indexed" 2>/dev/null &&
     "$native_build/jflat" -F , -R ';' <"$document" >"$base.stripped" 2>/dev/null; then
    first_array_records <"$base.plain" >"$base.lines"
    first_array_records <"$base.indexed" >"$base.lines-indexed"
    return 0
  fi
  rm -f "$base.plain" "$base.indexed" "$base.stripped"
  return 1
}

# The records of the first array that records read on standard input hold,
# its path taken off every path: each element's records under its element
# step.
first_array_records() {
  LC_ALL=C awk -F '\t' '!found && $2 == "a" { found = 1; path = $1; next }
    found && index($0, path "[") == 1 { print substr($0, length(path) + 1) }'
}

# What the native programs and a build for another target are compared on,
# each option set one line of shell words, as they would be typed (read
# with eval; a check adds those of its own target): jflat on documents,
# junflat on the records native_records makes (plain and indexed ones,
# then stripped ones).
jflat_option_sets=("" "-n" "-r" "-u" "-F , -R ';'")
junflat_plain_option_sets=("" "-c" "-u")
junflat_stripped_option_sets=("-F , -R ';'" "-c -F , -R ';'")
# On the records of JSON Lines (records_lines), and on the others, where
# -l finds the records outside every element.
junflat_lines_option_sets=("-l" "-l -c" "-l -u")
# Command lines that each program refuses, and separators in every form it
# takes or refuses, run on examples/sample.json (jflat) and the records
# of the sample (junflat).
mapfile -t jflat_argument_errors <<'EOF'
-z
--
-F
-R
-n -F
-n --
-nrz
x
xn
-
''
'' -n ''
-nru
-Fn x
-F -n
-F ''
-F 7
-F 77
-F 0x41
-F 0101
-F '\x41'
-F '\101'
-F +65
-F ' 7'
-F '\0'
-F -0
-F 256
-F -1
-F 12abc
-F '\x'
-F '\8'
-F 09
-F 0x
-F 99999999999
-F '9 '
-F '\q'
-F '\X'
-F '\tt'
-F '\X41'
-F '\x0x41'
-F '\x+41'
-F '\x 41'
-R '\q'
-F '\' -R '\\'
-F '\t' -R '\n'
-F '"' -R "'"
-F 'a b'
-F '*'
-F '?' -R '@x'
EOF
junflat_argument_errors=("-z" "-n" "-F" "-F 256" "-R 256" "-R '\q'" "-F '\q'" "-c records.txt")

# invoke INPUT OUT ERR COMMAND...: runs COMMAND with INPUT on standard input
# and its outputs in OUT and ERR, through the streams $plumbing names: files
# (the default), pipes (standard input and output both pipes), full
# (standard output /dev/full) or closed-early (the reader of standard output
# leaves after 100 bytes; SIGPIPE ignored, so that the program sees the
# write fail, as a Windows program does). Returns COMMAND's status.
plumbing=files
invoke() {
  local input=$1 out=$2 err=$3; shift 3
  # shellcheck disable=SC2002 # the point is a pipe on standard input
  case $plumbing in
    files) "$@" <"$input" >"$out" 2>"$err" ;;
    pipes) cat "$input" | "$@" 2>"$err" | cat >"$out"; return "${PIPESTATUS[1]}" ;;
    full) : >"$out"; "$@" <"$input" >/dev/full 2>"$err" ;;
    closed-early) (trap '' PIPE; "$@" <"$input" 2>"$err") | head -c 100 >"$out"; return "${PIPESTATUS[0]}" ;;
    *) die "unknown plumbing: $plumbing" ;;
  esac
}

# run_into PREFIX INPUT COMMAND...: runs COMMAND on INPUT, as invoke does,
# and keeps its standard output, standard error and exit status in
# PREFIX.out, PREFIX.err and PREFIX.status.
run_into() {
  local prefix=$1 input=$2 status=0
  shift 2
  invoke "$input" "$prefix.out" "$prefix.err" "$@" || status=$?
  echo "$status" >"$prefix.status"
}

# first_difference FILE OTHER: where OTHER first differs from FILE, and
# OTHER's bytes from there.
first_difference() {
  local at offset
  at=$(cmp "$1" "$2" 2>&1 | head -n 1 || true)
  offset=$(sed -n 's/.* byte \([0-9]*\).*/\1/p' <<<"$at")
  [ -z "$work" ] || at=${at//"$work/"/}
  printf '%s' "$at"
  if [ -n "$offset" ]; then
    printf ', from there: %s' "$(tail -c +"$offset" "$2" | head -c 24 | od -An -c | tr -s ' \n' ' ')"
  fi
}

# what_differs NATIVE TARGET: nothing when two runs kept by run_into (or
# in the same three files) agree byte for byte; otherwise what differs, in
# one line.
what_differs() {
  local native=$1 target=$2 fault="" stream
  local native_status target_status
  native_status=$(cat "$native.status")
  target_status=$(cat "$target.status")
  [ "$native_status" = "$target_status" ] || fault+=" status $target_status, native $native_status;"
  for stream in out err; do
    if ! cmp -s "$native.$stream" "$target.$stream"; then
      fault+=" standard $([ $stream = out ] && echo output || echo error): $(first_difference "$native.$stream" "$target.$stream");"
    fi
  done
  printf '%s' "$fault"
}


# --- a build for another target against the native programs ----------------
#
# A check that compares its target's programs with the native ones (after
# native_programs) defines
#   run_target PROGRAM ARGUMENTS...   runs the target's PROGRAM (jflat or
#                                     junflat) with ARGUMENTS
#   target_label                      the target, as differences name it
# and may set native_argv0, the name the native program is run by (default
# PROGRAM, the name the target's program is given), or define target_into
# (below) in a way of its own.

# target_into PREFIX INPUT PROGRAM ARGUMENTS...: run_into of run_target.
target_into() { run_into "$1" "$2" run_target "${@:3}"; }
# run_native PROGRAM ARGUMENTS...: the native PROGRAM, by native_argv0.
run_native() { (exec -a "${native_argv0:-$1}" "$native_build/$1" "${@:2}"); }

# compare_run LABEL PROGRAM INPUT [ARGUMENTS...]: runs the native and the
# target's PROGRAM with ARGUMENTS, each given INPUT on standard input
# through the same plumbing, and writes a line to standard output when they
# differ in standard output, standard error or exit status. The runs are
# kept in the directory scratch (default work); compared counts them, and
# failed those that differ.
compared=0
failed=0
compare_run() {
  local label=$1 program=$2 input=$3 dir=${scratch:-$work} fault streams=""
  shift 3
  # A missing input would fail both runs alike.
  [ -e "$input" ] || die "no such input: $input"
  run_into "$dir/native" "$input" run_native "$program" "$@"
  target_into "$dir/target" "$input" "$program" "$@"
  compared=$((compared + 1))
  fault=$(what_differs "$dir/native" "$dir/target")
  if [ -n "$fault" ]; then
    failed=$((failed + 1))
    [ "$plumbing" = files ] || streams=", $plumbing"
    echo "differs: $program$(printf ' %q' "$@") < ${label#"$work/"} ($target_label$streams):$fault"
  fi
}

# option_words SET: the words of an option set, in the array words.
option_words() { eval "words=($1)"; }

# compare_runs PROGRAM INPUT OPTION_SETS...: compare_run on INPUT under
# each option set, in a scratch directory of its own (so that several can
# run at once).
compare_runs() {
  local program=$1 input=$2 options scratch
  local -a words
  shift 2
  scratch=$(mktemp -d "$work/run.XXXXXX")
  for options in "$@"; do
    option_words "$options"
    compare_run "$input" "$program" "$input" "${words[@]}"
  done
  rm -rf "$scratch"
}

# compare_all: compares, one job per CPU, jflat on each of inputs under
# each of option_sets and on jflat's argument errors, and junflat on each
# of records_plain (under its plain option sets), of records_stripped
# (under its stripped ones) and of records_lines (under -l, as the first
# of records_plain is too) and on its argument errors; says how many runs
# were made, or shows what differs and fails the check.
compare_all() {
  local input differences=$work/differences runs junflat_runs
  : >"$differences"
  # in_background COMMAND...: runs COMMAND with its differences collected,
  # once fewer than one job per CPU runs.
  in_background() {
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
    "$@" >>"$differences" &
  }
  for input in "${inputs[@]}"; do in_background compare_runs jflat "$input" "${option_sets[@]}"; done
  in_background compare_runs jflat examples/sample.json "${jflat_argument_errors[@]}"
  for input in "${records_plain[@]}"; do in_background compare_runs junflat "$input" "${junflat_plain_option_sets[@]}"; done
  for input in "${records_stripped[@]}"; do in_background compare_runs junflat "$input" "${junflat_stripped_option_sets[@]}"; done
  for input in "${records_lines[@]+"${records_lines[@]}"}" "${records_plain[0]}"; do
    in_background compare_runs junflat "$input" "${junflat_lines_option_sets[@]}"
  done
  in_background compare_runs junflat "${records_plain[0]}" "${junflat_argument_errors[@]}"
  wait
  runs=$((${#inputs[@]} * ${#option_sets[@]} + ${#jflat_argument_errors[@]}))
  junflat_runs=$((${#records_plain[@]} * ${#junflat_plain_option_sets[@]} +
                  ${#records_stripped[@]} * ${#junflat_stripped_option_sets[@]} + ${#junflat_argument_errors[@]} +
                  (${#records_lines[@]} + 1) * ${#junflat_lines_option_sets[@]}))
  if [ -s "$differences" ]; then
    head -n 40 "$differences"
    die "$(grep -c '^differs:' "$differences") of $((runs + junflat_runs)) runs ($target_label) differ from the native programs"
  fi
  echo "   jflat: $runs runs, junflat: $junflat_runs runs ($target_label), all byte for byte the same as native"
}
