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
printf 'ranker %s\n' "$version" | cmp -s - "$work/out" ||
  fail "--version printed '$(cat "$work/out")', not 'ranker $version'"
expectUntouched --version

status=0; runRanker --help || status=$?
[ "$status" -eq 0 ] || fail "--help exit status $status"
for word in 'Usage: ranker [--check | --help | --version]' 'run ranker --check' RANKER.CFG USERFILE.DAT ZCAllS 106 255 \
    'ranker(1)' 'Ctrl-C, SIGTERM, SIGHUP'; do
  grep -qF -- "$word" "$work/out" || fail "--help does not mention $word"
done
# What only Windows has.
for word in '/?' Ctrl-Break README.txt; do
  ! grep -qF -- "$word" "$work/out" || fail "--help mentions $word"
done
[ "$(tr -cd '\r' <"$work/out" | wc -c)" -eq 0 ] || fail "--help has carriage returns"
expectUntouched --help

# The first request wins; other arguments around it change nothing.
status=0; runRanker extra --help --version || status=$?
[ "$status" -eq 0 ] || fail "extra --help --version exit status $status"
grep -q 'Usage: ranker' "$work/out" || fail "--help before --version not answered first"
expectUntouched "extra --help"

# Any other argument is ignored: the run goes ahead, finds no USERFILE.DAT
# and stops with code 2, which shows the requests above really skipped it.
# Windows' /? asks for the usage only there; here it is a file name.
for argument in --bogus '/?' -h --HELP; do
  status=0; runRanker "$argument" || status=$?
  [ "$status" -eq 2 ] || fail "$argument: exit status $status, expected a run stopping with 2"
  grep -q 'Runtime error 002 at ' "$work/out" ||
    fail "$argument: no error report: $(cat "$work/out")"
done

echo "usage: all checks passed"
