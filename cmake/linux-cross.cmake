# What the toolchain files of the Linux cross builds share: Debian's cross
# compilers for RANKER_CROSS_TARGET, the target's libraries and headers
# from its tree under /usr, and ctest running the target's programs under
# qemu-user with that tree as their root for the dynamic loader. Included
# by cmake/aarch64-linux-gnu.cmake and cmake/arm-linux-gnueabihf.cmake,
# which set the target, the processor and the Debian architecture.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${RANKER_CROSS_TARGET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${RANKER_CROSS_TARGET}-g++ REQUIRED)

set(RANKER_CROSS_ROOT /usr/${RANKER_CROSS_TARGET})
set(CMAKE_FIND_ROOT_PATH ${RANKER_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the tests under qemu-user (package qemu-user); the tests that
# start the built programs themselves start them the same way
# (tests/CMakeLists.txt).
find_program(RANKER_QEMU NAMES ${RANKER_QEMU_NAME}
             DOC "qemu-user's emulator for the target, to run the cross-built tests")
if(RANKER_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RANKER_QEMU} -L ${RANKER_CROSS_ROOT})
endif()
