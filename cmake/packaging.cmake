# Installation and packages.
#
#   cmake --install <build> [--prefix <dir>]   bin/ranker, share/man/man1/ranker.1
#   (cd <build> && cpack -G DEB)               ranker_<version>_<arch>.deb
#
# The Debian package holds the same files under /usr, with the manual page
# compressed and README.md in /usr/share/doc/ranker as Debian expects.
include(GNUInstallDirs)

set(RANKER_MAN_PAGE ${CMAKE_SOURCE_DIR}/doc/ranker.1)
set(RANKER_README ${CMAKE_SOURCE_DIR}/README.md)

install(TARGETS ranker RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${RANKER_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(EXISTS ${RANKER_README})
  install(FILES ${RANKER_README} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  message(WARNING "README.md not found: it will be missing from the package")
endif()

# --- Debian package ----------------------------------------------------------
set(CPACK_PACKAGE_NAME ranker)
set(CPACK_PACKAGE_VENDOR "ranker")
set(CPACK_PACKAGE_CONTACT "ranker maintainers <ranker@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "top-ten user bulletins for ZARN bulletin boards")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "ranker reads a ZARN bulletin board's user file and writes colour (ANSI)\n"
    "and plain top-ten bulletins for nine categories: time online, uploads,\n"
    "downloads, posts, credits, calls and the top users overall. It is run\n"
    "in the board's directory, usually from the nightly event or cron.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binary itself when dpkg-dev is
# there to work them out; otherwise the C and C++ runtimes are named.
find_program(RANKER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(RANKER_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# Runs in the staging tree before the package is made: compresses the
# manual page there, so `cmake --install` still gives a plain ranker.1.
set(CPACK_RANKER_MAN_PAGE ${CMAKE_INSTALL_MANDIR}/man1/ranker.1)
set(RANKER_COMPRESS_MAN_PAGE ${CMAKE_BINARY_DIR}/compress_man_page.cmake)
file(WRITE ${RANKER_COMPRESS_MAN_PAGE} [=[
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(page "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_RANKER_MAN_PAGE}")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "manual page not staged: ${page}")
endif()
# -n leaves out the name and time stamp, so the package is reproducible.
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page}")
endif()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${RANKER_COMPRESS_MAN_PAGE})

include(CPack)

# --- Tests -------------------------------------------------------------------
if(RANKER_TESTS)
  set(RANKER_PACKAGING_TESTS ${CMAKE_SOURCE_DIR}/tests/packaging)
  add_test(NAME usage_test
           COMMAND sh ${RANKER_PACKAGING_TESTS}/usage_test.sh
                   $<TARGET_FILE:ranker> ${PROJECT_VERSION})
  add_test(NAME install_test
           COMMAND sh ${RANKER_PACKAGING_TESTS}/install_test.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR})
  add_test(NAME man_page_test
           COMMAND sh ${RANKER_PACKAGING_TESTS}/man_page_test.sh ${RANKER_MAN_PAGE}
                   ${PROJECT_VERSION})
  # 77: the tool the test needs is missing.
  set_tests_properties(man_page_test PROPERTIES SKIP_RETURN_CODE 77)
endif()
