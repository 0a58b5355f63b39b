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
#   run_into, what_differs        one run kept in files, and two such runs
#                                 compared byte for byte
#   jflat_option_sets, ...        the option sets both comparisons use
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
# NAME.stripped (-F , -R ;), NAME being the document's without .json.
# Fails, leaving none of them, when jflat does not take the document.
native_records() {
  local document=$1 base
  base=$2/$(basename "$1" .json)
  if "$native_build/jflat" <"$document" >"$base.plain" 2>/dev/null &&
     "$native_build/jflat" -n <"$document" >"$base.indexed" 2>/dev/null &&
     "$native_build/jflat" -F , -R ';' <"$document" >"$base.stripped" 2>/dev/null; then
    return 0
  fi
  rm -f "$base.plain" "$base.indexed" "$base.stripped"
  return 1
}

# What the native programs and a build for another target are compared on,
# each option set one line of words separated by spaces: jflat on
# documents, junflat on the records native_records makes (plain and
# indexed ones, then stripped ones), and the argument errors of each.
jflat_option_sets=("" "-n" "-r" "-u" "-F , -R ;")
junflat_plain_option_sets=("" "-c" "-u")
junflat_stripped_option_sets=("-F , -R ;" "-c -F , -R ;")
junflat_argument_errors=("-z" "-n" "-F" "-F 256" "-R 256" "-R \\q" "-F \\q" "-c records.txt")

# run_into PREFIX INPUT COMMAND...: runs COMMAND on INPUT and keeps its
# standard output, standard error and exit status in PREFIX.out, PREFIX.err
# and PREFIX.status.
run_into() {
  local prefix=$1 input=$2 status=0
  shift 2
  "$@" <"$input" >"$prefix.out" 2>"$prefix.err" || status=$?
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
