#!/bin/sh
# dist_test.sh SOURCE_DIR BUILD_DIR VERSION
# The release tarball (the target dist, cmake/release.cmake) as a packager
# takes it:
#   - build/ranker-VERSION.tar.gz holds the files git tracks, each under
#     ranker-VERSION/ with the bytes of the source tree, and nothing else;
#     each entry owned by 0/0 and stamped with the changelog's date, the
#     gzip header with no name and no time; SHA256SUMS beside it checks;
#   - unpacked, it configures and builds, and its ranker answers --version
#     with VERSION. (Its whole test command takes too long for one test:
#     the build of ranker stands for it.) Its own dist is refused there,
#     no checkout having a list of tracked files;
#   - the unpacked tree, made a checkout of its own with other modes,
#     times and paths, makes the same tarball byte for byte.
# Exits 77 (skipped) when SOURCE_DIR is no git checkout (a tree unpacked
# from the tarball itself).
set -eu
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
version=$3
name=ranker-$version

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v git >/dev/null 2>&1 || { echo "git is not installed: skipped"; exit 77; }
[ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$source" ] ||
  { echo "$source is not a git checkout: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target dist >"$work/dist.log" 2>&1 ||
  { cat "$work/dist.log" >&2; fail "cmake --build --target dist failed"; }
tarball=$build/$name.tar.gz
[ -f "$tarball" ] || fail "the target dist made no $name.tar.gz"
cp "$tarball" "$work/first.tar.gz"
(cd "$build" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
[ "$(wc -l <"$build/SHA256SUMS")" -eq 1 ] && grep -q "  $name.tar.gz\$" "$build/SHA256SUMS" ||
  fail "SHA256SUMS is not one line for $name.tar.gz: $(cat "$build/SHA256SUMS")"

# The list: git's, nothing more or less.
git -C "$source" ls-files | sed "s|^|$name/|" | LC_ALL=C sort >"$work/tracked"
tar -tzf "$tarball" | LC_ALL=C sort >"$work/listed"
cmp -s "$work/tracked" "$work/listed" ||
  fail "the tarball's files are not the tracked ones:
$(diff "$work/tracked" "$work/listed" | head -n 20)"
echo "ok    $(wc -l <"$work/listed") files, the tracked tree's"

# The stamps: owner 0/0 and the time of the changelog's latest entry,
# every entry; none of gzip's (the bytes 4 to 7 of the header are its
# time, the flag byte 3 has no file name).
released=$(sed -n 's/^ -- .*>  //p' "$source/packaging/debian/changelog" | head -n 1)
stamp=$(TZ=UTC date -d "$released" '+%Y-%m-%d %H:%M:%S')
TZ=UTC tar -tvzf "$tarball" --numeric-owner --full-time |
  awk -v stamp="$stamp" '$2 != "0/0" || $4 " " $5 != stamp' >"$work/stamped"
[ ! -s "$work/stamped" ] || fail "entries not owned by 0/0 or not stamped $stamp:
$(head -n 5 "$work/stamped")"
[ "$(od -An -tx1 -j3 -N5 "$tarball" | tr -d ' ')" = 0000000000 ] ||
  fail "the gzip header carries a name or a time stamp"
echo "ok    every entry 0/0 at $stamp, gzip without name or time"

# The bytes: every file as the source tree holds it.
mkdir "$work/unpacked"
(umask 027 && tar -xzf "$tarball" --no-same-permissions -C "$work/unpacked")
tree=$work/unpacked/$name
git -C "$source" ls-files -z | (cd "$source" && xargs -0 sh -c '
  for file; do cmp -s "$file" "$0/$file" || { echo "$file"; exit 1; }; done' "$tree") ||
  fail "a file of the tarball differs from the source tree's"

# The build from it.
cmake -S "$tree" -B "$work/build" -DRANKER_TESTS=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "the unpacked tarball does not configure"; }
cmake --build "$work/build" -j 4 --target ranker >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log" >&2; fail "the unpacked tarball does not build ranker"; }
[ "$("$work/build/ranker" --version | head -n 1)" = "ranker $version" ] ||
  fail "the tarball's ranker answers $("$work/build/ranker" --version | head -n 1)"
echo "ok    unpacked, it configures and builds ranker $version"
if cmake --build "$work/build" --target dist >"$work/refused.log" 2>&1; then
  fail "dist made a tarball in a tree that is no checkout"
fi
tr -s ' \n' '  ' <"$work/refused.log" | grep -q 'is not a git checkout of its own' ||
  fail "dist in a tree that is no checkout does not say why: $(cat "$work/refused.log")"
echo "ok    dist in the unpacked tree refused, with its reason"

# The same bytes again, from a checkout of the unpacked files: other
# times, modes and paths, the same tracked files.
git -C "$tree" init -q
git -C "$tree" add -A
cmake --build "$work/build" --target dist >"$work/second.log" 2>&1 ||
  { cat "$work/second.log" >&2; fail "dist failed in the second checkout"; }
cmp -s "$work/first.tar.gz" "$work/build/$name.tar.gz" ||
  fail "the second tarball's bytes differ from the first's"
echo "ok    made again from another checkout: the same bytes"
echo "dist: all checks passed"
