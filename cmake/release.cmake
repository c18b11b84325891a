# The release: its date, and its source tarball.
#
#   cmake --build build --target dist    build/ranker-<version>.tar.gz and
#                                        build/SHA256SUMS beside it
#
# The date of a release is its latest entry's in packaging/debian/changelog,
# so that every build of one release is stamped alike: the manual page's
# title names it (RANKER_RELEASE_DATE, YYYY-MM-DD), and the tarball, the
# Debian package and the ZIP take its time (RANKER_RELEASE_EPOCH, seconds
# since 1970) for their files' times wherever SOURCE_DATE_EPOCH does not
# set another.
set(RANKER_CHANGELOG ${CMAKE_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RANKER_CHANGELOG})
file(STRINGS ${RANKER_CHANGELOG} RANKER_RELEASE_LINE REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX MATCH
       " ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])$"
       RANKER_RELEASE_STAMP "${RANKER_RELEASE_LINE}")
if(NOT RANKER_RELEASE_STAMP)
  message(FATAL_ERROR "packaging/debian/changelog: its latest entry has no date "
                      "of the form \"Tue, 22 Dec 2026 12:00:00 +0000\"")
endif()
set(RANKER_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND RANKER_MONTHS "${CMAKE_MATCH_2}" RANKER_MONTH_INDEX)
math(EXPR RANKER_MONTH "${RANKER_MONTH_INDEX} + 1")
math(EXPR RANKER_DAY "${CMAKE_MATCH_1}")
set(RANKER_YEAR ${CMAKE_MATCH_3})
math(EXPR RANKER_OFFSET "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
math(EXPR RANKER_SECONDS_OF_DAY
     "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
set(RANKER_RELEASE_DATE_MONTH "${RANKER_MONTH}")
if(RANKER_MONTH LESS 10)
  set(RANKER_RELEASE_DATE_MONTH "0${RANKER_MONTH}")
endif()
set(RANKER_RELEASE_DATE_DAY "${RANKER_DAY}")
if(RANKER_DAY LESS 10)
  set(RANKER_RELEASE_DATE_DAY "0${RANKER_DAY}")
endif()
set(RANKER_RELEASE_DATE "${RANKER_YEAR}-${RANKER_RELEASE_DATE_MONTH}-${RANKER_RELEASE_DATE_DAY}")
# Days since 1970-01-01 of the civil date, counted in years that begin in
# March so that the leap day falls at a year's end.
set(RANKER_CIVIL_YEAR ${RANKER_YEAR})
if(RANKER_MONTH LESS_EQUAL 2)
  math(EXPR RANKER_CIVIL_YEAR "${RANKER_YEAR} - 1")
  math(EXPR RANKER_MARCH_MONTH "${RANKER_MONTH} + 9")
else()
  math(EXPR RANKER_MARCH_MONTH "${RANKER_MONTH} - 3")
endif()
math(EXPR RANKER_ERA "${RANKER_CIVIL_YEAR} / 400")
math(EXPR RANKER_YEAR_OF_ERA "${RANKER_CIVIL_YEAR} - ${RANKER_ERA} * 400")
math(EXPR RANKER_DAY_OF_YEAR "(153 * ${RANKER_MARCH_MONTH} + 2) / 5 + ${RANKER_DAY} - 1")
math(EXPR RANKER_DAYS
     "${RANKER_ERA} * 146097 + ${RANKER_YEAR_OF_ERA} * 365 + ${RANKER_YEAR_OF_ERA} / 4 - ${RANKER_YEAR_OF_ERA} / 100 + ${RANKER_DAY_OF_YEAR} - 719468")
math(EXPR RANKER_RELEASE_EPOCH
     "${RANKER_DAYS} * 86400 + ${RANKER_SECONDS_OF_DAY} - (${RANKER_OFFSET})")

# The release tarball: every file git tracks, under ranker-<version>/, in
# name order, each with the release's time, owner and group 0 and the mode
# git gives it (644, or 755 for a program), compressed without gzip's name
# and time stamp; the same bytes from every checkout of one commit.
set(RANKER_DIST_NAME ranker-${PROJECT_VERSION})
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT_DIR=${CMAKE_BINARY_DIR}
          -DNAME=${RANKER_DIST_NAME} -DEPOCH=${RANKER_RELEASE_EPOCH}
          -P ${CMAKE_SOURCE_DIR}/cmake/make_dist.cmake
  COMMENT "Making ${RANKER_DIST_NAME}.tar.gz from the tracked files"
  VERBATIM)

# The packages: CPack reads this file before it makes one. Its DEB and
# ZIP generators, and dpkg-deb, take their files' times from
# SOURCE_DATE_EPOCH, which a build that sets none gets from the release's
# date; a packager's own still wins. A ZIP holds each time twice, once as
# UTC and once in the DOS form, which is local time: in UTC for every
# builder alike.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_release.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "\
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${RANKER_RELEASE_EPOCH})
endif()
set(ENV{TZ} UTC)
")
