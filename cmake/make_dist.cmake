# cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DNAME=ranker-<version> -DEPOCH=<seconds>
#       -P make_dist.cmake
# Writes OUTPUT_DIR/NAME.tar.gz, the files git tracks in SOURCE_DIR under
# NAME/, and OUTPUT_DIR/SHA256SUMS for it (sha256sum -c reads it). The
# release target of cmake/release.cmake runs it.
foreach(variable SOURCE_DIR OUTPUT_DIR NAME EPOCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_dist.cmake: -D${variable}= is missing")
  endif()
endforeach()

# The list of files is git's: a tarball of whatever the directory holds
# would take build trees and editors' files along. A source tree that is
# no checkout of its own (an unpacked tarball, or a copy inside another
# checkout) has no such list, and is refused.
find_program(GIT git)
if(NOT GIT)
  message(FATAL_ERROR "dist: git is not installed; the release tarball is made of "
                      "the files git tracks in a checkout (apt-get install -y git)")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                OUTPUT_VARIABLE top RESULT_VARIABLE status
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
file(REAL_PATH "${SOURCE_DIR}" source)
if(status EQUAL 0)
  file(REAL_PATH "${top}" top)
endif()
if(NOT status EQUAL 0 OR NOT top STREQUAL source)
  message(FATAL_ERROR "dist: ${SOURCE_DIR} is not a git checkout of its own; the "
                      "release tarball is made of the files git tracks there, so "
                      "make it from a clone of the project")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ls-files -z
                OUTPUT_FILE ${OUTPUT_DIR}/dist-files RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dist: git ls-files failed in ${SOURCE_DIR}")
endif()

# GNU tar for the fixed order, times and owners; gzip -n leaves out the
# name and time stamp gzip would otherwise write into its header.
find_program(TAR NAMES gtar tar)
find_program(GZIP gzip)
execute_process(COMMAND ${TAR} --version OUTPUT_VARIABLE version ERROR_QUIET)
if(NOT version MATCHES "GNU tar" OR NOT GZIP)
  message(FATAL_ERROR "dist: needs GNU tar and gzip")
endif()
set(tarball ${OUTPUT_DIR}/${NAME}.tar.gz)
execute_process(
  COMMAND ${TAR} --create --format=gnu --sort=name --mtime=@${EPOCH}
          --owner=0 --group=0 --numeric-owner --mode=u+w,go-w,a+rX
          --transform=s,^,${NAME}/, --no-recursion --null --verbatim-files-from
          --files-from=${OUTPUT_DIR}/dist-files
  COMMAND ${GZIP} -9n
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_FILE ${tarball}.part
  RESULTS_VARIABLE statuses)
file(REMOVE ${OUTPUT_DIR}/dist-files)
if(NOT statuses STREQUAL "0;0")
  file(REMOVE ${tarball}.part)
  message(FATAL_ERROR "dist: tar or gzip failed (${statuses}); is a tracked file missing?")
endif()
file(RENAME ${tarball}.part ${tarball})
file(SHA256 ${tarball} sum)
file(WRITE ${OUTPUT_DIR}/SHA256SUMS "${sum}  ${NAME}.tar.gz\n")
message(STATUS "${tarball}")
message(STATUS "${OUTPUT_DIR}/SHA256SUMS")
