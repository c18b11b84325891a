#!/bin/sh
# man_page_test.sh PAGE VERSION
# The manual page renders without warnings, names this version, has every
# section of the sysop's reference and covers what a sysop looks for.
# Exits 77 (skipped) where man is not installed.
set -eu
page=$1
version=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

command -v man >/dev/null 2>&1 || { echo "man not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

MANWIDTH=80 MANPAGER=cat LC_ALL=C man --warnings -l "$page" >"$work/text" 2>"$work/warnings"
[ ! -s "$work/warnings" ] || fail "warnings while rendering: $(cat "$work/warnings")"

grep -q "^\.TH RANKER 1 .*\"ranker $version\"" "$page" ||
  fail "the page's title line does not name ranker $version"
grep -Eq '^\.TH RANKER 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}" ' "$page" ||
  fail "the page's title line has no date: $(grep '^\.TH' "$page")"
for word in RANKER.CFG USERFILE.DAT 'THE SAMPLE BOARD' Ctrl-Z '\$FFFF' \
    'Runtime error CCC at SSSS:OOOO.' cron 'nightly event' \
    'ranker@.timer' 'systemd-escape --path' 'User=' 'timers.target.wants' \
    'unix2dos RANKER.CFG' "sed  *-i  *'s/" 'x2dbbs' 'is not an option' \
    $(sed -n 's/\.ANS$//p' "$(dirname "$0")/../data/bulletins.txt"); do
  grep -q -- "$word" "$work/text" || fail "the page does not mention $word"
done
for word in 'OnCalendar=' 'list-timers' 'nightly-ranker' /usr/local/bin/ranker \
    'waiting for the board lock' 'could  *not  *be  *searched' 'Confinement: none' \
    ReadWritePaths=/srv/display NO_COLOR LC_CTYPE 'TERM' 'ranker  *--version'; do
  grep -q -- "$word" "$work/text" || fail "the page does not mention $word"
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES 'LETTER CASE' GUARANTEES \
    CONFINEMENT 'EXIT STATUS' ENVIRONMENT SCHEDULING 'REPORTING BUGS' 'SEE ALSO'; do
  grep -qx "$section" "$work/text" || fail "the page has no section $section"
done
for code in 0 1 2 3 4 5 6 64 74 100 101 106 150 152 162 255; do
  grep -Eq "^ +$code +[a-z]" "$work/text" || fail "exit status $code is not listed"
done
echo "man page: all checks passed"
