# Debian's hardening for the release build and the package: a stack
# protector on every function with an array or an address taken, checked
# copies (_FORTIFY_SOURCE), stack-clash probes, control-flow protection,
# read-only relocations bound at start (RELRO, BIND_NOW) and a
# position-independent executable.
#
#   cmake -S . -B build                         hardened (the default)
#   cmake -S . -B build -DRANKER_HARDENING=OFF  plain compiler defaults
#
# The hardening flags of dpkg-buildflags with hardening=+all on Debian 12,
# fixed here rather than read from dpkg-buildflags so that every build on
# every distribution is the same, and with two changes: _FORTIFY_SOURCE at
# level 3, not 2, whose object sizes known only at run time let copies be
# checked that level 2 passes over, and -fstack-clash-protection added,
# which costs nothing until a stack frame grows past a page.
#
# Off in the sanitizer and fuzz builds, whose runtimes replace the checked
# copies with their own, and for Windows, whose executable format has none
# of the ELF flags.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)
include(CMakeDependentOption)

cmake_dependent_option(RANKER_HARDENING
  "Build with Debian's hardening flags (stack protector, fortify, RELRO, BIND_NOW, PIE)"
  ON "NOT RANKER_SANITIZE;NOT RANKER_FUZZ;NOT WIN32" OFF)

if(NOT RANKER_HARDENING)
  return()
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                    -Wdate-time)
check_cxx_compiler_flag(-fstack-clash-protection RANKER_HAS_STACK_CLASH_PROTECTION)
if(RANKER_HAS_STACK_CLASH_PROTECTION)
  add_compile_options(-fstack-clash-protection)
endif()
# Control-flow protection (Intel CET: end-branch marks and the shadow stack)
# where the compiler has it, as dpkg-buildflags adds it on amd64. The
# executable is marked only when every object is, and Debian 12's C start
# files carry no mark, so hardening-check still says no there; the mark is
# not forced (-z cet-report or ibt,shstk), which would claim what the
# start files do not give.
check_cxx_compiler_flag(-fcf-protection RANKER_HAS_CF_PROTECTION)
if(RANKER_HAS_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()
# The checks need the optimiser; without it glibc warns, and -Werror fails.
# A compiler that defines the macro itself is overridden, not contradicted.
add_compile_options(
  "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
add_link_options(-Wl,-z,relro -Wl,-z,now)

# Position-independent code for an executable (-fPIE), in the static
# libraries too: CMake's POSITION_INDEPENDENT_CODE would build those with
# -fPIC, whose semantic interposition keeps the compiler from inlining one
# of the core's functions into another, and the scan then runs about a
# fifth slower.
# A static PIE is linked with -static-pie instead (CMakeLists.txt).
check_pie_supported(LANGUAGES CXX)
add_compile_options(-fPIE)
add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:RANKER_STATIC_PIE>>>:-pie>")
