# Installation and packages.
#
#   cmake --install <build> [--prefix <dir>]   bin/ranker, share/man/man1/ranker.1,
#                                              lib/systemd/system/ranker@.{service,timer},
#                                              share/doc/ranker/{README.md,LICENSE}
#   (cd <build> && cpack -G DEB)               ranker_<version>_<arch>.deb
#
# The Debian package holds the same files under /usr, laid out as Debian
# wants them: the manual page compressed, the licence as a machine-readable
# copyright file, the changelog compressed beside it.
#
#   -DRANKER_MAINTAINER="Name <address>"      the package's Maintainer field
include(GNUInstallDirs)

set(RANKER_MAINTAINER "ranker authors <ranker@ranker.invalid>" CACHE STRING
    "Maintainer of the Debian package: a name and a mail address")

set(RANKER_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(RANKER_README ${CMAKE_SOURCE_DIR}/README.md)
set(RANKER_DEBIAN ${CMAKE_SOURCE_DIR}/packaging/debian)
set(RANKER_SYSTEMD ${CMAKE_SOURCE_DIR}/packaging/systemd)
# Not GNUInstallDirs' LIBDIR, which is multiarch on Debian: systemd looks in
# <prefix>/lib/systemd/system.
set(RANKER_UNIT_DIR lib/systemd/system)

# The manual page names the project's version in its title, and the date
# of the release: the latest Debian changelog entry's, so that every build
# of one release writes the same page.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog RANKER_RELEASE_LINE
     REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX MATCH "([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9])"
       RANKER_RELEASE_DAY "${RANKER_RELEASE_LINE}")
if(NOT RANKER_RELEASE_DAY)
  message(FATAL_ERROR "packaging/debian/changelog: no date in its latest entry")
endif()
set(RANKER_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND RANKER_MONTHS "${CMAKE_MATCH_2}" RANKER_MONTH_INDEX)
math(EXPR RANKER_MONTH "${RANKER_MONTH_INDEX} + 1" OUTPUT_FORMAT DECIMAL)
if(RANKER_MONTH LESS 10)
  set(RANKER_MONTH "0${RANKER_MONTH}")
endif()
set(RANKER_DAY "${CMAKE_MATCH_1}")
if(RANKER_DAY LESS 10)
  set(RANKER_DAY "0${CMAKE_MATCH_1}")
endif()
set(RANKER_RELEASE_DATE "${CMAKE_MATCH_3}-${RANKER_MONTH}-${RANKER_DAY}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/packaging/debian/changelog)
set(RANKER_MAN_PAGE ${CMAKE_BINARY_DIR}/ranker.1)
configure_file(${CMAKE_SOURCE_DIR}/doc/ranker.1.in ${RANKER_MAN_PAGE} @ONLY)

install(TARGETS ranker RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${RANKER_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${RANKER_README} ${RANKER_LICENSE} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The service starts the program where this installation puts it, which is
# known only when installing: /usr/bin for the package, <prefix>/bin for
# `cmake --install`.
install(CODE "set(RANKER_SERVICE_TEMPLATE \"${RANKER_SYSTEMD}/ranker@.service.in\")
              set(RANKER_UNIT_DIR \"${RANKER_UNIT_DIR}\")
              set(RANKER_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  set(RANKER_PROGRAM "${CMAKE_INSTALL_PREFIX}/${RANKER_BINDIR}/ranker")
  set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${RANKER_UNIT_DIR}/ranker@.service")
  message(STATUS "Installing: ${unit}")
  configure_file("${RANKER_SERVICE_TEMPLATE}" "${unit}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
]])
install(FILES ${RANKER_SYSTEMD}/ranker@.timer DESTINATION ${RANKER_UNIT_DIR})

# --- Debian package ----------------------------------------------------------
set(CPACK_PACKAGE_NAME ranker)
set(CPACK_PACKAGE_VENDOR "the ranker authors")
set(CPACK_PACKAGE_CONTACT "${RANKER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "top-ten user bulletins for ZARN bulletin boards")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "ranker reads a ZARN bulletin board's user file and writes colour (ANSI)\n"
    "and plain top-ten bulletins for nine categories: time online, uploads,\n"
    "downloads, posts, credits, calls and the top users overall. It is run\n"
    "in the board's directory, usually from the nightly event, cron or the\n"
    "systemd timer it comes with.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${RANKER_DEBIAN}/postinst ${RANKER_DEBIAN}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The library dependencies come from the binary itself when dpkg-dev is
# there to work them out: none for the static PIE, which links both
# runtimes in (CMakeLists.txt). Without dpkg-dev a shared C library is
# named.
#
# Debian asks a package that links in other packages' static libraries to
# name their source packages in Built-Using (glibc and gcc-12 here), so
# that a fixed library is known to need a rebuild of it. CPack's DEB
# generator (CMake 3.25) writes a fixed set of control fields and has none
# for Built-Using, so the package does not carry it.
find_program(RANKER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(RANKER_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(NOT RANKER_STATIC_PIE)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

# /usr/share/doc/ranker/copyright in Debian's machine-readable format, its
# licence text the paragraphs of LICENSE after the copyright line.
file(STRINGS ${RANKER_LICENSE} RANKER_COPYRIGHT_LINE REGEX "^Copyright \\(c\\) ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" RANKER_COPYRIGHT_HOLDER
       "${RANKER_COPYRIGHT_LINE}")
file(READ ${RANKER_LICENSE} RANKER_LICENSE_TEXT)
string(FIND "${RANKER_LICENSE_TEXT}" "${RANKER_COPYRIGHT_LINE}\n\n" RANKER_TERMS_START)
string(LENGTH "${RANKER_COPYRIGHT_LINE}\n\n" RANKER_COPYRIGHT_LINE_LENGTH)
math(EXPR RANKER_TERMS_START "${RANKER_TERMS_START} + ${RANKER_COPYRIGHT_LINE_LENGTH}")
string(SUBSTRING "${RANKER_LICENSE_TEXT}" ${RANKER_TERMS_START} -1 RANKER_TERMS)
string(STRIP "${RANKER_TERMS}" RANKER_TERMS)
string(REPLACE "\n\n" "\n.\n" RANKER_TERMS "${RANKER_TERMS}")
string(REPLACE "\n" "\n " RANKER_TERMS "${RANKER_TERMS}")
set(RANKER_COPYRIGHT_FILE ${CMAKE_BINARY_DIR}/debian/copyright)
file(WRITE ${RANKER_COPYRIGHT_FILE}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ranker
Upstream-Contact: ${RANKER_MAINTAINER}

Files: *
Copyright: ${RANKER_COPYRIGHT_HOLDER}
License: Expat
 ${RANKER_TERMS}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RANKER_LICENSE})

# Runs in the staging tree before the package is made, so that `cmake
# --install` still gives the plain files: compresses the manual page,
# puts the copyright file and the compressed changelog into the documents,
# adds lintian's overrides, and strips what dh_strip strips, the compiler's
# notes included.
set(CPACK_RANKER_MAN_PAGE ${CMAKE_INSTALL_MANDIR}/man1/ranker.1)
set(CPACK_RANKER_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_RANKER_BINARY ${CMAKE_INSTALL_BINDIR}/ranker)
set(CPACK_RANKER_COPYRIGHT ${RANKER_COPYRIGHT_FILE})
set(CPACK_RANKER_CHANGELOG ${RANKER_DEBIAN}/changelog)
set(CPACK_RANKER_LINTIAN_OVERRIDES ${RANKER_DEBIAN}/lintian-overrides)
set(CPACK_RANKER_STRIP ${CMAKE_STRIP})
set(RANKER_DEBIAN_STAGING ${CMAKE_BINARY_DIR}/debian_staging.cmake)
file(WRITE ${RANKER_DEBIAN_STAGING} [=[
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

# The LICENSE is the copyright file's licence text; Debian wants no second copy.
file(REMOVE "${root}/${CPACK_RANKER_DOCDIR}/LICENSE")
file(COPY_FILE "${CPACK_RANKER_COPYRIGHT}" "${root}/${CPACK_RANKER_DOCDIR}/copyright")
file(COPY_FILE "${CPACK_RANKER_CHANGELOG}" "${root}/${CPACK_RANKER_DOCDIR}/changelog")
# -n leaves out the name and time stamp, so the package is reproducible.
run(gzip -9nf "${root}/${CPACK_RANKER_DOCDIR}/changelog")
file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
file(COPY_FILE "${CPACK_RANKER_LINTIAN_OVERRIDES}" "${root}/share/lintian/overrides/ranker")
run(gzip -9nf "${root}/${CPACK_RANKER_MAN_PAGE}")
run("${CPACK_RANKER_STRIP}" --remove-section=.comment --remove-section=.note
    "${root}/${CPACK_RANKER_BINARY}")
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${RANKER_DEBIAN_STAGING})

include(CPack)
