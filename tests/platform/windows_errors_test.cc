// Windows' error numbers as the codes a run stops with. Plain arithmetic on
// the numbers, so the table is checked on every build host; the Windows
// build also checks the numbers themselves against windows.h.
#include "platform/windows/windows_errors.h"

#include <gtest/gtest.h>

namespace {

struct WindowsErrorCase {
  const char* what;
  unsigned long systemError;
  int code;
};

// Numbers as Windows documents them, written out here.
constexpr WindowsErrorCase CASES[] = {
    {"file not found", 2, 2},
    {"path not found", 3, 3},
    {"too many open files", 4, 4},
    {"access denied", 5, 5},
    {"invalid handle", 6, 6},
    {"write-protected medium, device error 0", 19, 150},
    {"drive not ready, device error 2", 21, 152},
    {"CRC error, device error 4", 23, 154},
    {"general failure, device error 12", 31, 162},
    {"sharing violation: a host holds the file", 32, 32},
    {"lock violation", 33, 33},
    {"handle disk full", 39, 101},
    {"invalid parameter", 87, 87},
    {"last number below 100", 99, 99},
    {"disk full", 112, 101},
    {"first number above the DOS range", 100, 1},
    {"file too large for the volume", 223, 1},
    {"a number far above", 0xFFFFFFFFul, 1},
    // A failure with no number set must still stop the run with a failure.
    {"no number at all", 0, 1},
};

TEST(WindowsErrors, EachSystemNumberStopsTheRunWithItsCode) {
  for (const WindowsErrorCase& c : CASES) {
    EXPECT_EQ(codeForWindowsError(c.systemError), c.code)
        << c.what << " (" << c.systemError << ")";
  }
}

}  // namespace
