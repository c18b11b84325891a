# Cross-builds ranker.exe for 64-bit Windows with Debian's MinGW-w64 compilers
# (package g++-mingw-w64-x86-64):
#
#   cmake --preset windows && cmake --build --preset windows
#   ctest --preset windows            # the unit tests, under wine
#
# The posix thread model comes first: GCC 12's win32 model has no std::mutex
# or std::thread, which GoogleTest needs for the unit tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RANKER_MINGW_TARGET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER
  NAMES ${RANKER_MINGW_TARGET}-gcc-posix ${RANKER_MINGW_TARGET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER
  NAMES ${RANKER_MINGW_TARGET}-g++-posix ${RANKER_MINGW_TARGET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${RANKER_MINGW_TARGET}-windres)

# Libraries and headers come from the target's tree only, programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${RANKER_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the .exe tests under wine, where it is installed (package
# wine64, whose loader Debian keeps outside PATH). Wine's prefix is the
# caller's: WINEPREFIX, or ~/.wine.
find_program(RANKER_WINE NAMES wine64 wine PATHS /usr/lib/wine
             DOC "wine, to run the cross-built tests")
if(RANKER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RANKER_WINE})
endif()

# One self-contained .exe: no libstdc++, libgcc or winpthread DLL to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
