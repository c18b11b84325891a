#!/usr/bin/env bash
# Cross-builds ranker and its tests for 64-bit ARM (arm64) and 32-bit ARM
# (armhf) with Debian's cross compilers, and has ctest run them under
# qemu-user (cmake/aarch64-linux-gnu.cmake, cmake/arm-linux-gnueabihf.cmake):
# the unit tests, the platform's contract and POSIX tests, the system-call
# filter's rows for the architecture, the end-to-end and --check tests with
# the whole bulletins of the demo board and the tables' boards, the large
# file and 64-bit inode cases, and the Debian package, built and checked
# (it is not installed: dpkg takes no foreign package here). What qemu-user
# cannot give (seccomp, Landlock, a program's own calls to strace or
# /proc, a target program starting another) shows as skipped, with why.
# The console tests are left out (RANKER_CONSOLE_TESTS=OFF): Debian has no
# cross package of libvterm. Installs the compilers and qemu-user
# (scripts/test-packages.txt, those marked "arm") when run as root.
#
#   scripts/arm.sh [arm64|armhf]...   both when none is named
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
mapfile -t packages < <(test_packages arm)
install_missing "The ARM builds" --no-install-recommends -- "${packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
(($# > 0)) || set -- arm64 armhf
for preset in "$@"; do
  echo "== cross-build for $preset in build-$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== the tests of $preset under qemu-user"
  ctest --preset "$preset" -j "$jobs"
done
