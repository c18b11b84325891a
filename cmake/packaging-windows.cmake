# Installation and package for Windows, in place of packaging.cmake there.
#
#   cmake --install build-windows --prefix <dir>   ranker.exe, README.txt
#   (cd build-windows && cpack)                     ranker-<version>-windows-x86_64.zip
#
# A sysop unpacks the ZIP into the board's directory or anywhere on PATH;
# there is nothing to register and no DLL beside the statically linked .exe.

set(RANKER_WINDOWS_README ${CMAKE_SOURCE_DIR}/doc/README-windows.md)

install(TARGETS ranker RUNTIME DESTINATION .)
# README.txt: Windows opens it with Notepad by a double click.
install(FILES ${RANKER_WINDOWS_README} DESTINATION . RENAME README.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ranker)
set(CPACK_PACKAGE_VENDOR "ranker")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "top-ten user bulletins for ZARN bulletin boards")
set(CPACK_PACKAGE_FILE_NAME
    "ranker-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
# Everything unpacks into one folder named like the ZIP.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

include(CPack)
