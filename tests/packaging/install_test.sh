#!/bin/sh
# install_test.sh BUILD_DIR BINDIR MANDIR DOCDIR UNITDIR
# `cmake --install` puts the program, its manual page, its documents and the
# systemd units where they belong, the service starting the program where
# this installation put it.
set -eu
build=$1
bindir=$2
mandir=$3
docdir=$4
unitdir=$5

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/$bindir/ranker" ] || fail "no executable $bindir/ranker"
[ -f "$prefix/$mandir/man1/ranker.1" ] || fail "no $mandir/man1/ranker.1"
head -n 5 "$prefix/$mandir/man1/ranker.1" | grep -q '^\.TH RANKER 1' ||
  fail "$mandir/man1/ranker.1 is not the manual page"
"$prefix/$bindir/ranker" --version | grep -q '^ranker ' ||
  fail "the installed ranker does not answer --version"
for document in README LICENSE NEWS; do
  [ -s "$prefix/$docdir/$document" ] || fail "no $docdir/$document"
done
grep -q '^MIT License$' "$prefix/$docdir/LICENSE" || fail "$docdir/LICENSE is not the licence"
grep -q '^\* ranker [0-9]' "$prefix/$docdir/NEWS" || fail "$docdir/NEWS is not upstream's NEWS"
# The README of the installed program, not the developers': what it is,
# where its units are, and the manual.
for word in 'man ranker' ranker@.service ranker@.timer RANKER.CFG; do
  grep -qF "$word" "$prefix/$docdir/README" || fail "$docdir/README does not name $word"
done
! grep -qE 'cmake|ctest|scripts/test.sh' "$prefix/$docdir/README" ||
  fail "$docdir/README tells how to build or test: it is the developers' README"
[ ! -e "$prefix/$docdir/README.md" ] || fail "the developers' README.md is installed"
for unit in ranker@.service ranker@.timer; do
  [ -f "$prefix/$unitdir/$unit" ] || fail "no $unitdir/$unit"
done
start=$(sed -n 's/^ExecStart=//p' "$prefix/$unitdir/ranker@.service")
[ "$start" = "$prefix/$bindir/ranker" ] ||
  fail "the service starts '$start', not the installed $prefix/$bindir/ranker"
! grep -q '@[A-Z_]*@' "$prefix/$unitdir/ranker@.service" ||
  fail "ranker@.service was installed unconfigured"
echo "install: all checks passed"
