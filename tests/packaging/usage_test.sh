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
for word in 'Usage: ranker' RANKER.CFG USERFILE.DAT ZCAllS 106 255; do
  grep -q -- "$word" "$work/out" || fail "--help does not mention $word"
done
expectUntouched --help

# The first request wins; other arguments around it change nothing.
status=0; runRanker extra --help --version || status=$?
[ "$status" -eq 0 ] || fail "extra --help --version exit status $status"
grep -q 'Usage: ranker' "$work/out" || fail "--help before --version not answered first"
expectUntouched "extra --help"

# Any other argument is ignored: the run goes ahead, finds no USERFILE.DAT
# and stops with code 2, which shows the requests above really skipped it.
status=0; runRanker --bogus || status=$?
[ "$status" -eq 2 ] || fail "--bogus: exit status $status, expected a run stopping with 2"
grep -q 'Runtime error 002 at ' "$work/out" || fail "--bogus: no error report: $(cat "$work/out")"

echo "usage: all checks passed"
