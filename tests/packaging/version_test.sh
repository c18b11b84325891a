#!/bin/sh
# version_test.sh RANKER VERSION SOURCE_DIR BUILD_DIR
# One version everywhere: the project's VERSION is what `ranker --version`
# answers, what the built manual page's title names, what CPack makes both
# packages with, what the Debian changelog's latest entry is for, and what
# every package file name in README.md and doc/packaging.md carries.
set -eu
ranker=$1
version=$2
source=$3
build=$4

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expectVersion WHAT FOUND: FOUND must be the project's version.
expectVersion() {
  if [ "$2" = "$version" ]; then
    echo "ok    $1: $2"
  else
    fail "$1 is '$2', the project is $version"
  fi
}

answer=$("$ranker" --version | head -n 1)
expectVersion "ranker --version" "${answer#ranker }"

expectVersion "manual page title" \
  "$(sed -n 's/^\.TH RANKER 1 "[^"]*" "ranker \([^"]*\)".*/\1/p' "$build/ranker.1")"

expectVersion "CPack package version" \
  "$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"

expectVersion "Debian changelog, latest entry" \
  "$(sed -n '1s/^ranker (\([^)]*\)) .*/\1/p' "$source/packaging/debian/changelog")"

expectVersion "NEWS, latest entry" \
  "$(sed -n 's/^\* ranker \([^,]*\),.*/\1/p' "$source/NEWS" | head -n 1)"

# Every package named in README.md and doc/packaging.md:
# ranker_V_ARCH.deb, ranker-V-windows-ARCH.zip, ranker-V.tar.gz.
names=$(grep -Eoh 'ranker(_[0-9][0-9.]*_[a-z0-9]+\.deb|-[0-9][0-9.]*-windows-[a-z0-9_]+\.zip|-[0-9][0-9.]*[0-9]\.tar\.gz)' \
  "$source/README.md" "$source/doc/packaging.md" | sort -u)
for kind in deb zip tar.gz; do
  echo "$names" | grep -q "\.$kind\$" || fail "the documents name no .$kind package"
done
for name in $names; do
  expectVersion "the documents' $name" "$(echo "$name" | sed -E 's/^ranker[_-]([0-9.]*[0-9]).*/\1/')"
done

[ "$failures" -eq 0 ] || exit 1
echo "version: all checks passed"
