#!/bin/sh
# check_deb_variants.sh BUILD_DIR SOURCE_DIR
# The Debian package of each build option that changes what the binary
# carries, checked as the default's is (check_deb.sh): the static PIE
# (-DRANKER_STATIC_C_LIBRARY=ON) and both runtimes shared
# (-DRANKER_STATIC_CXX_RUNTIME=OFF). Each is configured in a tree of its
# own under BUILD_DIR/package-variants, with the compiler of BUILD_DIR.
# Exits 77 (skipped) when not root, as check_deb.sh does.
set -eu
[ "$(id -u)" -eq 0 ] || { echo "check_deb_variants: skipped: installing the packages needs root"; exit 77; }
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
for variant in static-pie:-DRANKER_STATIC_C_LIBRARY=ON shared:-DRANKER_STATIC_CXX_RUNTIME=OFF; do
  name=${variant%%:*}
  tree=$build/package-variants/$name
  echo "check_deb_variants: $name (${variant#*:})"
  cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DRANKER_TESTS=OFF \
    -DRANKER_WERROR=ON -DCMAKE_CXX_COMPILER="$compiler" "${variant#*:}" >/dev/null
  sh "$source/tests/packaging/check_deb.sh" "$tree" ||
    { echo "check_deb_variants: FAIL: the package of the $name build" >&2; exit 1; }
done
echo "check_deb_variants: all checks passed"
