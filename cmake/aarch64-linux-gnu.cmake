# Cross-builds ranker for 64-bit ARM Linux (Debian's arm64, Raspberry Pi
# OS 64-bit) with Debian's cross compilers (package g++-aarch64-linux-gnu);
# ctest runs the tests under qemu-aarch64 (package qemu-user):
#
#   cmake --preset arm64 && cmake --build --preset arm64
#   ctest --preset arm64
#   (cd build-arm64 && cpack -G DEB)    ranker_<version>_arm64.deb
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RANKER_CROSS_TARGET aarch64-linux-gnu)
set(RANKER_DEBIAN_ARCHITECTURE arm64)
set(RANKER_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
