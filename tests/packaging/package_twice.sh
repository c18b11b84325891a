#!/bin/sh
# package_twice.sh deb|zip SOURCE_DIR BUILD_DIR
# A package built twice as README builds it, with no SOURCE_DATE_EPOCH
# set, has the same bytes: each build in a tree of its own, configured,
# built and packaged at its own time, in its own path, the second in
# another time zone.
#   deb  the Debian package: BUILD_DIR's (as configured) against one of a
#        fresh tree configured like it
#   zip  the Windows ZIP, and the ranker.exe of each build tree: two fresh
#        cross-built trees (cmake --preset windows); skipped (77) without
#        the MinGW-w64 compilers
# Every file of the package must carry the release's time, the latest
# date of packaging/debian/changelog, so that the two are not the same
# merely for being made in one second.
set -eu
kind=$1
source=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
unset SOURCE_DATE_EPOCH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
released=$(sed -n 's/^ -- .*>  //p' "$source/packaging/debian/changelog" | head -n 1)
stamp=$(TZ=UTC date -d "$released" '+%Y-%m-%d %H:%M')

# package TREE OUT ZONE: the package of the configured TREE, built and made
# by cpack into OUT with TZ=ZONE; the file's path.
package() {
  cmake --build "$1" -j 4 --target ranker >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log" >&2; fail "cmake --build $1 failed"; }
  (cd "$1" && TZ=$3 cpack -G "$generator" -B "$2" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack -G $generator in $1 failed"; }
  set -- "$2"/ranker[_-]*."$kind"
  [ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no one package: $*"
  echo "$1"
}

case "$kind" in
  deb)
    generator=DEB
    command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is not installed: skipped"; exit 77; }
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
    first=$(package "$build" "$work/first" UTC)
    cmake -S "$source" -B "$work/tree" -DRANKER_TESTS=OFF -DCMAKE_CXX_COMPILER="$compiler" \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure failed"; }
    second=$(package "$work/tree" "$work/second" America/New_York)
    ;;
  zip)
    generator=ZIP
    command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
      command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 ||
      { echo "no MinGW-w64 compiler (package g++-mingw-w64-x86-64): skipped"; exit 77; }
    for tree in first second; do
      cmake --preset windows -S "$source" -B "$work/$tree-tree" -DRANKER_TESTS=OFF \
        >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure failed"; }
    done
    first=$(package "$work/first-tree" "$work/first" UTC)
    second=$(package "$work/second-tree" "$work/second" America/New_York)
    # The build trees' ranker.exe too, before the packaging strips it.
    cmp -s "$work/first-tree/ranker.exe" "$work/second-tree/ranker.exe" ||
      fail "the two builds' ranker.exe differ: $(cmp -l "$work/first-tree/ranker.exe" \
        "$work/second-tree/ranker.exe" | head -n 4 | tr '\n' ' ')"
    ;;
  *) fail "usage: package_twice.sh deb|zip SOURCE_DIR BUILD_DIR" ;;
esac
echo "made $(basename "$first") twice"
cmp -s "$first" "$second" || fail "the two packages differ: $(cmp "$first" "$second")"
echo "ok    the same bytes"

# The stamps, as the tools that unpack the package read them; a ZIP's
# DOS times (local times, read by Windows' own unpacking) as UTC.
case "$kind" in
  deb)
    TZ=UTC dpkg-deb --fsys-tarfile "$first" | TZ=UTC tar -tv --full-time |
      awk -v stamp="$stamp" '{ sub(/:[0-9][0-9]$/, "", $5) } $4 " " $5 != stamp' >"$work/other"
    ;;
  zip)
    python3 -c '
import sys, zipfile
for entry in zipfile.ZipFile(sys.argv[1]).infolist():
    print("%04d-%02d-%02d %02d:%02d" % entry.date_time[:5], entry.filename)' "$first" |
      awk -v stamp="$stamp" '$1 " " $2 != stamp' >"$work/other"
    ;;
esac
[ ! -s "$work/other" ] || fail "files not stamped with the release's time $stamp:
$(head -n 5 "$work/other")"
echo "ok    every file stamped $stamp (UTC), the changelog's date"
echo "$kind package: all checks passed"
