#!/usr/bin/env bash
# Builds ranker and runs every test: once with warnings as errors, once
# more under AddressSanitizer and UndefinedBehaviorSanitizer.
# Installs the packages the tests need (scripts/test-packages.txt) when run
# as root; otherwise names the install line and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
mapfile -t packages < <(test_packages)
install_missing "The tests" -- "${packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)

# run_suite PRESET: configure, build and test with one of CMakePresets.json.
run_suite() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

echo "== format: every C and C++ source as .clang-format lays it out"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.c' '*.cc' '*.h'
else
  find src tests tools bench \( -name '*.c' -o -name '*.cc' -o -name '*.h' \) -print0
fi | xargs -0 clang-format --dry-run -Werror
echo "== build and tests, the Debian package's among them (as root)"
run_suite default
echo "== the same under AddressSanitizer and UndefinedBehaviorSanitizer"
run_suite sanitize
echo "== fuzzing with clang and libFuzzer, 60 s per target"
bash tests/fuzz/run_fuzzers.sh build-fuzz
echo "== the Windows build: unit tests and the demo board under wine"
bash scripts/windows.sh
echo "== the ARM builds: arm64 and armhf, their tests under qemu-user"
bash scripts/arm.sh
echo "== all tests passed"
