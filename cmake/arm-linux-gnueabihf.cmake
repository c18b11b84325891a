# Cross-builds ranker for 32-bit ARM Linux with the hard-float ABI
# (Debian's armhf, Raspberry Pi OS 32-bit) with Debian's cross compilers
# (package g++-arm-linux-gnueabihf); ctest runs the tests under qemu-arm
# (package qemu-user):
#
#   cmake --preset armhf && cmake --build --preset armhf
#   ctest --preset armhf
#   (cd build-armhf && cpack -G DEB)    ranker_<version>_armhf.deb
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RANKER_CROSS_TARGET arm-linux-gnueabihf)
set(RANKER_DEBIAN_ARCHITECTURE armhf)
set(RANKER_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
