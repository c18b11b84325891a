# Installation and package for Windows, in place of packaging.cmake there.
#
#   cmake --install build-windows --prefix <dir>   ranker.exe, README.txt, LICENSE.txt,
#                                                   NEWS.txt
#   (cd build-windows && cpack)                     ranker-<version>-windows-x86_64.zip
#
# A sysop unpacks the ZIP into the board's directory or anywhere on PATH;
# there is nothing to register and no DLL beside the statically linked .exe.

# The texts are for Notepad, which a double click opens them with: named
# .txt, and with CR LF line ends, whatever the source tree has.
set(RANKER_WINDOWS_TEXTS ${CMAKE_BINARY_DIR}/windows-texts)
function(ranker_windows_text name text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${RANKER_WINDOWS_TEXTS}/${name} "${text}")
endfunction()
# ranker_source_text(VARIABLE FILE...): the files of the source tree, one
# after another with a blank line between, each a configure dependency.
function(ranker_source_text variable)
  set(text "")
  foreach(source IN LISTS ARGN)
    file(READ ${CMAKE_SOURCE_DIR}/${source} part)
    if(NOT text STREQUAL "")
      string(APPEND text "\n")
    endif()
    string(APPEND text "${part}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${CMAKE_SOURCE_DIR}/${source})
  endforeach()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
ranker_source_text(RANKER_README_TEXT doc/README-windows.txt)
ranker_windows_text(README.txt "${RANKER_README_TEXT}")
ranker_source_text(RANKER_NEWS_TEXT NEWS)
ranker_windows_text(NEWS.txt "${RANKER_NEWS_TEXT}")

# LICENSE.txt: ranker's licence, then the notice of each other project's
# code that the statically linked ranker.exe carries, as each licence asks
# of a copy in binary form: the C++ runtime of GCC (the GPL with its
# runtime exception, the project's copy of the exception's text, as the
# Debian package has it), MinGW-w64's POSIX threads, which the runtime of
# the posix thread model uses, and MinGW-w64's own runtime with its number
# conversions (packaging/windows/notices, from Debian's copyright files of
# those packages). The ZIP's check reads the binary for each
# (tests/realsystem/windows_cases.py, zip_notices).
ranker_source_text(RANKER_LICENSE_TEXT LICENSE)
ranker_source_text(RANKER_NOTICES_TEXT
  packaging/windows/notices/gcc-runtime.txt
  packaging/debian/gcc-runtime-library-exception
  packaging/windows/notices/winpthreads.txt
  packaging/windows/notices/mingw-w64-runtime.txt
  packaging/windows/notices/gdtoa.txt)
ranker_windows_text(LICENSE.txt "${RANKER_LICENSE_TEXT}
------------------------------------------------------------------------

ranker.exe also carries code of other projects, linked into it when it
was built: the runtime of the compiler (GCC) and of MinGW-w64. Their
notices follow, as their licences ask.

${RANKER_NOTICES_TEXT}")

# ranker.exe's manifest (asInvoker, the supported Windows versions) and
# version information, compiled by the MinGW resource compiler (windres).
enable_language(RC)
set(RANKER_FILE_VERSION ${PROJECT_VERSION}.0)
set(RANKER_MANIFEST ${CMAKE_BINARY_DIR}/ranker.manifest)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/ranker.manifest
               ${RANKER_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/ranker.rc.in
               ${CMAKE_BINARY_DIR}/ranker.rc @ONLY)
target_sources(ranker PRIVATE ${CMAKE_BINARY_DIR}/ranker.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/ranker.rc PROPERTIES
                            OBJECT_DEPENDS ${RANKER_MANIFEST})

# The same ranker.exe from every build of one release: ld would stamp the
# PE header with the time of the link, and the header's checksum with it;
# without the stamp (0) both come from the code alone. The ZIP's copy is
# stamped again when CPack strips it, with SOURCE_DATE_EPOCH: the
# release's time (cmake/release.cmake).
target_link_options(ranker PRIVATE -Wl,--no-insert-timestamp)

install(TARGETS ranker RUNTIME DESTINATION .)
install(FILES ${RANKER_WINDOWS_TEXTS}/README.txt ${RANKER_WINDOWS_TEXTS}/LICENSE.txt
              ${RANKER_WINDOWS_TEXTS}/NEWS.txt
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ranker)
set(CPACK_PACKAGE_VENDOR "the ranker authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "top-ten user bulletins for ZARN bulletin boards")
set(CPACK_PACKAGE_FILE_NAME
    "ranker-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
# Everything unpacks into one folder named like the ZIP.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

include(CPack)
