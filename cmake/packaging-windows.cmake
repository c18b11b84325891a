# Installation and package for Windows, in place of packaging.cmake there.
#
#   cmake --install build-windows --prefix <dir>   ranker.exe, README.txt, LICENSE.txt
#   (cd build-windows && cpack)                     ranker-<version>-windows-x86_64.zip
#
# A sysop unpacks the ZIP into the board's directory or anywhere on PATH;
# there is nothing to register and no DLL beside the statically linked .exe.

# The texts are for Notepad, which a double click opens them with: named
# .txt, and with CR LF line ends, whatever the source tree has.
set(RANKER_WINDOWS_TEXTS ${CMAKE_BINARY_DIR}/windows-texts)
function(ranker_windows_text source name)
  file(READ ${CMAKE_SOURCE_DIR}/${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${RANKER_WINDOWS_TEXTS}/${name} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/${source})
endfunction()
ranker_windows_text(doc/README-windows.txt README.txt)
ranker_windows_text(LICENSE LICENSE.txt)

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
