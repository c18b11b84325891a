#!/bin/sh
# install_test.sh BUILD_DIR BINDIR MANDIR
# `cmake --install` puts the program and its manual page where they belong.
set -eu
build=$1
bindir=$2
mandir=$3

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
echo "install: all checks passed"
