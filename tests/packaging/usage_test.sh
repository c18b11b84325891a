#!/bin/sh
# usage_test.sh RANKER VERSION
# --help and --version answer on standard output with status 0 and touch
# nothing: no file in the board's directory, no console output.
set -eu
ranker=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
version=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
board=$work/board
mkdir "$board"
printf 'THE SAMPLE BOARD\r\n100\r\n29\r\n' >"$board/RANKER.CFG"
cp "$board/RANKER.CFG" "$work/RANKER.CFG.orig"

# Runs ranker in the board without a controlling terminal, so that console
# output, if any, lands in standard error where it can be seen.
runRanker() {
  (cd "$board" && setsid -w "$ranker" "$@" </dev/null >"$work/out" 2>"$work/err")
}

expectUntouched() {
  listing=$(ls -A "$board")
  [ "$listing" = "RANKER.CFG" ] || fail "$1 left files: $listing"
  cmp -s "$board/RANKER.CFG" "$work/RANKER.CFG.orig" || fail "$1 changed RANKER.CFG"
  [ ! -s "$work/err" ] || fail "$1 wrote to the console or standard error: $(cat "$work/err")"
}

status=0; runRanker --version || status=$?
[ "$status" -eq 0 ] || fail "--version exit status $status"
# The GNU form: name and version, copyright, licence, no warranty.
printf '%s\n' "ranker $version" 'Copyright (c) 2026 the ranker authors' \
    'License: MIT <https://opensource.org/licenses/MIT>' \
    'This is free software: you are free to change and redistribute it.' \
    'There is NO WARRANTY, to the extent permitted by law.' | cmp -s - "$work/out" ||
  fail "--version printed '$(cat "$work/out")', not the GNU form for ranker $version"
expectUntouched --version

status=0; runRanker --help || status=$?
[ "$status" -eq 0 ] || fail "--help exit status $status"
for word in 'Usage: ranker [-q] [-C DIR] [--check | --help | --version]' 'run ranker --check' RANKER.CFG USERFILE.DAT ZCAllS 106 255 \
    'ranker(1)' 'after a break (Ctrl-C)'; do
  grep -qF -- "$word" "$work/out" || fail "--help does not mention $word"
done
# What only Windows has.
for word in '/?' Ctrl-Break README.txt; do
  ! grep -qF -- "$word" "$work/out" || fail "--help mentions $word"
done
[ "$(tr -cd '\r' <"$work/out" | wc -c)" -eq 0 ] || fail "--help has carriage returns"
expectUntouched --help

# --help and --version win over --check, the first of them over the other.
status=0; runRanker --check --help --version || status=$?
[ "$status" -eq 0 ] || fail "--check --help --version exit status $status"
grep -q 'Usage: ranker' "$work/out" || fail "--help before --version not answered first"
expectUntouched "--check --help"

# Anything else refuses the command line: status 64, one line naming the
# argument, and no run (which would stop with 2 here, finding no
# USERFILE.DAT). Windows' /? asks for the usage only there.
for argument in --bogus '/?' -h --HELP ''; do
  status=0; runRanker --help "$argument" || status=$?
  [ "$status" -eq 64 ] || fail "'$argument': exit status $status, expected 64"
  [ ! -s "$work/out" ] || fail "'$argument': standard output: $(cat "$work/out")"
  printf "ranker: '%s' is not an option. Try 'ranker --help'.\n" "$argument" |
    cmp -s - "$work/err" || fail "'$argument': standard error: $(cat "$work/err")"
  : >"$work/err"
  expectUntouched "'$argument'"
done

echo "usage: all checks passed"
