#!/usr/bin/env bash
# Cross-builds ranker.exe and the unit tests for 64-bit Windows (MinGW-w64)
# and has ctest run, under wine, every unit test and every case of the
# real-system runner's Windows suites (tests/realsystem/runner.py), which
# run ranker.exe on boards where the Linux build is the reference: the
# eighteen bulletins of the demo board byte for byte, every stop with the
# same report and status, the display, a break while a write waits, the
# usage, the command line's slash forms, and the ZIP package.
# Installs the compilers and wine (scripts/test-packages.txt) when run as
# root. Wine runs in a prefix of its own, removed at the end.
#
#   RANKER_WINDOWS_BUILD  the cross build tree (build-windows)
#   RANKER_NATIVE_BUILD   the Linux reference build (build-native)
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
mapfile -t packages < <(test_packages windows)
install_missing "The Windows build" --no-install-recommends -- "${packages[@]}"

windows_build=$(realpath -m "${RANKER_WINDOWS_BUILD:-build-windows}")
native_build=$(realpath -m "${RANKER_NATIVE_BUILD:-build-native}")
jobs=$(nproc 2>/dev/null || echo 2)

echo "== the Linux reference in $native_build"
cmake -S . -B "$native_build" -DRANKER_TESTS=OFF -DRANKER_WERROR=ON >/dev/null
cmake --build "$native_build" -j "$jobs" --target ranker make_userfile

echo "== cross-build for Windows in $windows_build"
cmake --preset windows -B "$windows_build" \
  -DRANKER_NATIVE_BUILD="$native_build" >/dev/null
cmake --build "$windows_build" -j "$jobs"

# The wine that ctest runs the tests under (cmake/mingw-w64-x86_64.cmake).
wine=$(sed -n 's/^RANKER_WINE:FILEPATH=//p' "$windows_build/CMakeCache.txt")
[ -x "$wine" ] || { echo "wine not found (package wine64)" >&2; exit 1; }
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

work=$(mktemp -d)
cleanup() {
  WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all

echo "== wine prefix in $WINEPREFIX"
"$wine" wineboot.exe --init >/dev/null 2>&1 || true

# Each test program must give ctest cases: one that lists none would
# otherwise pass unseen.
listed=$(ctest --test-dir "$windows_build" --show-only=json-v1)
programs=0
for test_exe in "$windows_build"/tests/*_test.exe; do
  [ -e "$test_exe" ] || continue
  programs=$((programs + 1))
  grep -qF "/tests/$(basename "$test_exe")\"" <<<"$listed" || {
    echo "$(basename "$test_exe") gives ctest no test cases" >&2
    exit 1
  }
done
((programs > 0)) || { echo "no unit test .exe in $windows_build/tests" >&2; exit 1; }

echo "== $programs unit test programs and the checks of ranker.exe, under wine"
ctest --test-dir "$windows_build" -j "$jobs" --output-on-failure --no-tests=error
