# Installation and packages.
#
#   cmake --install <build> [--prefix <dir>]   bin/ranker, share/man/man1/ranker.1,
#                                              lib/systemd/system/ranker@.{service,timer},
#                                              share/doc/ranker/{README,LICENSE,NEWS}
#   (cd <build> && cpack -G DEB)               ranker_<version>_<arch>.deb
#
# The Debian package holds the same files under /usr, laid out as Debian
# wants them: the manual page compressed, the licence as a machine-readable
# copyright file, the changelog compressed beside it.
#
#   -DRANKER_MAINTAINER="Name <address>"      the package's Maintainer field;
#                                             upstream's contact stays in the
#                                             copyright file
include(GNUInstallDirs)

# Whom the project's authors are reached at, as the copyright file names
# them, whoever packages it.
set(RANKER_UPSTREAM_CONTACT "ranker authors <ranker@ranker.invalid>")
set(RANKER_MAINTAINER "${RANKER_UPSTREAM_CONTACT}" CACHE STRING
    "Maintainer of the Debian package: a name and a mail address")

set(RANKER_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# The installed program's README: what it is, where its units are, where
# its manual is; the source tree's README.md is the developers'.
set(RANKER_README ${CMAKE_SOURCE_DIR}/doc/README.installed)
set(RANKER_NEWS ${CMAKE_SOURCE_DIR}/NEWS)
set(RANKER_DEBIAN ${CMAKE_SOURCE_DIR}/packaging/debian)
set(RANKER_SYSTEMD ${CMAKE_SOURCE_DIR}/packaging/systemd)
# Not GNUInstallDirs' LIBDIR, which is multiarch on Debian: systemd looks in
# <prefix>/lib/systemd/system.
set(RANKER_UNIT_DIR lib/systemd/system)

# The manual page names the project's version in its title, and the date
# of the release (cmake/release.cmake), so that every build of one release
# writes the same page.
set(RANKER_MAN_PAGE ${CMAKE_BINARY_DIR}/ranker.1)
configure_file(${CMAKE_SOURCE_DIR}/doc/ranker.1.in ${RANKER_MAN_PAGE} @ONLY)

install(TARGETS ranker RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${RANKER_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${RANKER_README} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README)
install(FILES ${RANKER_LICENSE} ${RANKER_NEWS} DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
set(CPACK_PACKAGE_CONTACT "${RANKER_UPSTREAM_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RANKER_MAINTAINER}")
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
# A cross build's architecture comes from its toolchain file
# (cmake/linux-cross.cmake); dpkg on the build machine would name its own.
if(RANKER_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${RANKER_DEBIAN_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${RANKER_DEBIAN}/postinst ${RANKER_DEBIAN}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The library dependencies come from the binary itself when dpkg-dev is
# there to work them out: libc6 for the default build, which links the C
# library shared, nothing for the static PIE. Without dpkg-dev a shared C
# library is named.
find_program(RANKER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(RANKER_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Cross-built, the target's C library is in its cross tree, whose
  # package (libc6-arm64-cross, say) gives its shared libraries as the
  # target's own package with an architecture qualifier, libc6:arm64:
  # dpkg-shlibdeps looks there, and the qualifier, which a package of
  # that architecture does not write, is left out of Depends (below).
  if(RANKER_CROSS_ROOT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${RANKER_CROSS_ROOT}/lib)
  endif()
elseif(NOT RANKER_STATIC_PIE)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

# The code of other packages that ranker carries, linked in from their
# static libraries: the C++ runtime (libstdc++ and libgcc, from the source
# package gcc-12 on Debian 12) unless it is shared, and the C library
# (glibc) in the static PIE. Each is found as the compiler finds the
# library, and its source package and version asked of dpkg, for the
# package's fields and the copyright file. Off Debian, or with no dpkg,
# nothing is known and the fields are left out; the copyright file still
# names the code.
#
# Debian records such sources in Static-Built-Using, and in Built-Using
# too where the licence asks for the source to be kept, as the C
# library's LGPL does for a static link. CPack's DEB generator (CMake 3.25)
# has no variable for either field; the package is made again with them
# after CPack has written it (CPACK_POST_BUILD_SCRIPTS below).
find_program(RANKER_DPKG_QUERY dpkg-query)
# ranker_linked_source(VARIABLE LIBRARY): "SOURCE (= VERSION)" of the
# package that holds the static LIBRARY the compiler links, or "".
function(ranker_linked_source variable library)
  set(${variable} "" PARENT_SCOPE)
  if(NOT RANKER_DPKG_QUERY)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${path}" path)
  execute_process(COMMAND dpkg-query -S "${path}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(NOT status EQUAL 0)
    return()
  endif()
  string(REGEX REPLACE ":.*" "" owner "${owner}")
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})"
                          "${owner}"
                  OUTPUT_VARIABLE source RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    set(${variable} "${source}" PARENT_SCOPE)
  endif()
endfunction()

set(RANKER_BUILT_USING "")
set(RANKER_STATIC_BUILT_USING "")
set(RANKER_CARRIED_CODE "")
set(RANKER_CARRIED_LICENSES "")
if(RANKER_LINKED_CXX_RUNTIME)
  ranker_linked_source(RANKER_GCC_SOURCE libstdc++.a)
  ranker_linked_source(RANKER_LIBGCC_SOURCE libgcc.a)
  if(RANKER_GCC_SOURCE STREQUAL "")
    set(RANKER_GCC_NAMED "of GCC")
  else()
    list(APPEND RANKER_STATIC_BUILT_USING "${RANKER_GCC_SOURCE}")
    set(RANKER_GCC_NAMED "of the source package\n ${RANKER_GCC_SOURCE}")
  endif()
  if(NOT RANKER_LIBGCC_SOURCE STREQUAL "" AND
     NOT RANKER_LIBGCC_SOURCE STREQUAL RANKER_GCC_SOURCE)
    list(APPEND RANKER_STATIC_BUILT_USING "${RANKER_LIBGCC_SOURCE}")
  endif()
  string(APPEND RANKER_CARRIED_CODE "
 .
 libstdc++ and libgcc, the C++ runtime of GCC, from their static libraries
 ${RANKER_GCC_NAMED}: Copyright Free Software Foundation, Inc.;
 License: GPL-3+ with GCC-exception-3.1, below.")
  file(READ ${RANKER_DEBIAN}/gcc-runtime-library-exception RANKER_GCC_EXCEPTION)
  string(STRIP "${RANKER_GCC_EXCEPTION}" RANKER_GCC_EXCEPTION)
  string(REGEX REPLACE "\n\n" "\n.\n" RANKER_GCC_EXCEPTION "${RANKER_GCC_EXCEPTION}")
  string(REPLACE "\n" "\n " RANKER_GCC_EXCEPTION "${RANKER_GCC_EXCEPTION}")
  string(APPEND RANKER_CARRIED_LICENSES "
License: GPL-3+ with GCC-exception-3.1
 This program is free software; you can redistribute it and/or modify it
 under the terms of the GNU General Public License as published by the
 Free Software Foundation; either version 3, or (at your option) any later
 version, with the GCC Runtime Library Exception below.
 .
 On Debian systems, the complete text of the GNU General Public License
 version 3 is in /usr/share/common-licenses/GPL-3.
 .
 ${RANKER_GCC_EXCEPTION}
")
endif()
if(RANKER_STATIC_PIE)
  ranker_linked_source(RANKER_GLIBC_SOURCE libc.a)
  if(RANKER_GLIBC_SOURCE STREQUAL "")
    set(RANKER_GLIBC_NAMED "of the GNU C Library")
  else()
    list(APPEND RANKER_BUILT_USING "${RANKER_GLIBC_SOURCE}")
    list(APPEND RANKER_STATIC_BUILT_USING "${RANKER_GLIBC_SOURCE}")
    set(RANKER_GLIBC_NAMED "of the source package\n ${RANKER_GLIBC_SOURCE}")
  endif()
  string(APPEND RANKER_CARRIED_CODE "
 .
 The GNU C Library, from its static library ${RANKER_GLIBC_NAMED}:
 Copyright Free Software Foundation, Inc. and others; License: LGPL-2.1+,
 below. As that licence asks of a program linked statically with the
 library (its section 6): the source of ranker and its build are published
 with this package's source, and building ranker again against a changed
 C library (cmake -DRANKER_STATIC_C_LIBRARY=ON, then cmake --build) links
 it with that library. The library's source is the package named in this
 package's Built-Using field.")
  string(APPEND RANKER_CARRIED_LICENSES "
License: LGPL-2.1+
 This library is free software; you can redistribute it and/or modify it
 under the terms of the GNU Lesser General Public License as published by
 the Free Software Foundation; either version 2.1 of the License, or (at
 your option) any later version.
 .
 On Debian systems, the complete text of the GNU Lesser General Public
 License version 2.1 is in /usr/share/common-licenses/LGPL-2.1.
")
endif()
set(RANKER_COPYRIGHT_COMMENT "")
if(NOT RANKER_CARRIED_CODE STREQUAL "")
  set(RANKER_COPYRIGHT_COMMENT "Comment: Besides its own code, /usr/bin/ranker carries this code of other
 packages, linked in at its build:${RANKER_CARRIED_CODE}
")
endif()
list(JOIN RANKER_BUILT_USING ", " RANKER_BUILT_USING)
list(JOIN RANKER_STATIC_BUILT_USING ", " RANKER_STATIC_BUILT_USING)

# /usr/share/doc/ranker/copyright in Debian's machine-readable format: the
# project's own code, its licence text the paragraphs of LICENSE after the
# copyright line. The code of other packages that /usr/bin/ranker carries
# has no file in this source, so no Files paragraph can name it: the
# header's comment does, each piece with its holder and licence, and their
# licences follow as paragraphs of their own.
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
Upstream-Contact: ${RANKER_UPSTREAM_CONTACT}
${RANKER_COPYRIGHT_COMMENT}
Files: *
Copyright: ${RANKER_COPYRIGHT_HOLDER}
License: Expat
 ${RANKER_TERMS}
${RANKER_CARRIED_LICENSES}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${RANKER_DEBIAN}/gcc-runtime-library-exception)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RANKER_LICENSE})

# Runs in the staging tree before the package is made, so that `cmake
# --install` still gives the plain files: compresses the manual page, the
# README and NEWS, puts the copyright file and the compressed changelog
# into the documents, adds lintian's overrides, and strips what dh_strip
# strips, the compiler's notes included.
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
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

# After CPack made the package (CPACK_POST_BUILD_SCRIPTS): the fields it
# cannot write, added with dpkg-deb to the package made again from the
# same tree.
if(DEFINED CPACK_PACKAGE_FILES)
  set(fields "")
  if(NOT CPACK_RANKER_BUILT_USING STREQUAL "")
    string(APPEND fields "Built-Using: ${CPACK_RANKER_BUILT_USING}\n")
  endif()
  if(NOT CPACK_RANKER_STATIC_BUILT_USING STREQUAL "")
    string(APPEND fields "Static-Built-Using: ${CPACK_RANKER_STATIC_BUILT_USING}\n")
  endif()
  foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(fields STREQUAL "" AND CPACK_RANKER_QUALIFIER STREQUAL "")
      break()
    endif()
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    run(dpkg-deb -R "${deb}" "${tree}")
    file(READ "${tree}/DEBIAN/control" control)
    if(NOT CPACK_RANKER_QUALIFIER STREQUAL "" AND
       control MATCHES "\nDepends: ([^\n]*)\n")
      string(REPLACE "${CPACK_RANKER_QUALIFIER} " " " depends "${CMAKE_MATCH_1}")
      string(REPLACE "\nDepends: ${CMAKE_MATCH_1}\n" "\nDepends: ${depends}\n"
             control "${control}")
    endif()
    # Behind Depends when there is one, else in front of Section: the
    # fields of relations together, before the description.
    if(control MATCHES "\nDepends: [^\n]*\n")
      string(REGEX REPLACE "(\nDepends: [^\n]*\n)" "\\1${fields}" control "${control}")
    else()
      string(REPLACE "\nSection: " "\n${fields}Section: " control "${control}")
    endif()
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    run(dpkg-deb --root-owner-group -Zgzip -b "${tree}" "${deb}")
    file(REMOVE_RECURSE "${tree}")
  endforeach()
  return()
endif()

# Before (CPACK_PRE_BUILD_SCRIPTS), in the staging tree:
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# The LICENSE is the copyright file's licence text; Debian wants no second copy.
file(REMOVE "${root}/${CPACK_RANKER_DOCDIR}/LICENSE")
file(COPY_FILE "${CPACK_RANKER_COPYRIGHT}" "${root}/${CPACK_RANKER_DOCDIR}/copyright")
file(COPY_FILE "${CPACK_RANKER_CHANGELOG}" "${root}/${CPACK_RANKER_DOCDIR}/changelog")
# -n leaves out the name and time stamp, so the package is reproducible.
run(gzip -9nf "${root}/${CPACK_RANKER_DOCDIR}/changelog")
# The documents compressed, as Debian's policy (12.3) asks.
run(gzip -9nf "${root}/${CPACK_RANKER_DOCDIR}/NEWS")
run(gzip -9nf "${root}/${CPACK_RANKER_DOCDIR}/README")
# Each override of lintian's goes in only when this build's package gives
# the tag it overrides, so that no build carries one it does not use: the
# comment above an override says when, in a line "Given when the binary
# holds the word "WORD"." or "Given when the package carries the field
# FIELD.".
file(STRINGS "${CPACK_RANKER_LINTIAN_OVERRIDES}" lines)
set(overrides "")
set(comment "")
set(given YES)
foreach(line IN LISTS lines)
  if(line MATCHES "^# Given when the binary holds the word \"(.*)\"")
    execute_process(COMMAND strings -a "${root}/${CPACK_RANKER_BINARY}"
                    COMMAND grep -Eqw "${CMAKE_MATCH_1}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(given NO)
    endif()
  elseif(line MATCHES "^# Given when the package carries the field ([A-Za-z-]+)")
    list(FIND CPACK_RANKER_ADDED_FIELDS "${CMAKE_MATCH_1}" found)
    if(found EQUAL -1)
      set(given NO)
    endif()
  endif()
  if(line MATCHES "^#")
    string(APPEND comment "${line}\n")
    continue()
  endif()
  if(given)
    string(APPEND overrides "${comment}${line}\n")
  endif()
  set(comment "")
  set(given YES)
endforeach()
if(NOT overrides STREQUAL "")
  file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
  file(WRITE "${root}/share/lintian/overrides/ranker" "${overrides}")
endif()
run(gzip -9nf "${root}/${CPACK_RANKER_MAN_PAGE}")
run("${CPACK_RANKER_STRIP}" --remove-section=.comment --remove-section=.note
    "${root}/${CPACK_RANKER_BINARY}")
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${RANKER_DEBIAN_STAGING})

# The same script runs again on the package CPack made: it adds the
# fields CPack cannot write, Built-Using and Static-Built-Using (above),
# behind Depends, and makes the package again from the same tree with
# dpkg-deb.
set(CPACK_RANKER_BUILT_USING "${RANKER_BUILT_USING}")
# The architecture qualifier of a cross build's Depends, taken out.
set(CPACK_RANKER_QUALIFIER "")
if(RANKER_CROSS_ROOT AND RANKER_DPKG_SHLIBDEPS)
  set(CPACK_RANKER_QUALIFIER ":${RANKER_DEBIAN_ARCHITECTURE}")
endif()
set(CPACK_RANKER_STATIC_BUILT_USING "${RANKER_STATIC_BUILT_USING}")
set(CPACK_RANKER_ADDED_FIELDS "")
if(NOT RANKER_BUILT_USING STREQUAL "")
  list(APPEND CPACK_RANKER_ADDED_FIELDS Built-Using)
endif()
if(NOT RANKER_STATIC_BUILT_USING STREQUAL "")
  list(APPEND CPACK_RANKER_ADDED_FIELDS Static-Built-Using)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${RANKER_DEBIAN_STAGING})

include(CPack)
