// Linked into the cross-built test programs only: their standard output
// ends its lines in LF rather than CR LF. Under wine, ctest lists a test
// program's cases from its `--gtest_list_tests` output, and CMake's
// GoogleTest discovery would keep the CR of a suite's line in the suite's
// name, so that no case could be run by name. ranker.exe itself keeps its
// CR LF.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

// Made before main, so before GoogleTest's first line.
[[maybe_unused]] const int STDOUT_MODE = _setmode(_fileno(stdout), _O_BINARY);

}  // namespace
