#!/bin/sh
# maintainer_test.sh SOURCE_DIR BUILD_DIR
# A packager's -DRANKER_MAINTAINER names the Debian package's Maintainer
# and nothing else: the copyright file's Upstream-Contact stays upstream's,
# as BUILD_DIR's package (configured without the option) gives it, and
# the packager's address appears nowhere in it. Skipped (77) without
# dpkg-deb.
set -eu
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
packager='Jane Sysop <jane@example.org>'

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

upstream=$(sed -n 's/^Upstream-Contact: //p' "$build/debian/copyright")
[ -n "$upstream" ] || fail "$build/debian/copyright names no Upstream-Contact"
[ "$upstream" != "$packager" ] || fail "the build tree was itself configured with $packager"

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
cmake -S "$source" -B "$work/tree" -DRANKER_TESTS=OFF -DCMAKE_CXX_COMPILER="$compiler" \
  -DRANKER_MAINTAINER="$packager" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configure with RANKER_MAINTAINER failed"; }
cmake --build "$work/tree" -j 4 --target ranker >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log" >&2; fail "the build failed"; }
(cd "$work/tree" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
set -- "$work"/package/ranker_*.deb
[ -f "$1" ] || fail "cpack made no package"
deb=$1

maintainer=$(dpkg-deb -f "$deb" Maintainer)
[ "$maintainer" = "$packager" ] || fail "Maintainer is '$maintainer', not '$packager'"
echo "ok    Maintainer: $maintainer"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/ranker/copyright >"$work/copyright"
contact=$(sed -n 's/^Upstream-Contact: //p' "$work/copyright")
[ "$contact" = "$upstream" ] || fail "Upstream-Contact is '$contact', upstream's is '$upstream'"
! grep -qF 'jane@example.org' "$work/copyright" ||
  fail "the copyright file names the packager: $(grep -F 'jane@example.org' "$work/copyright")"
echo "ok    Upstream-Contact: $contact"
echo "maintainer: all checks passed"
