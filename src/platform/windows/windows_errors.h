// How Windows' own error numbers become the program's error codes.
//
// Windows kept the DOS error numbers below 100, which are the numbers the
// program's codes come from, so those are passed on as they are, and the
// DOS critical (device) errors 19 to 31 become 150 plus the device's error
// number, as the host's own tools report them. A full disk is 101, as
// everywhere; any other error is the one fallback, 1.
//
// No system header here: the mapping is plain arithmetic on the numbers,
// which the Windows platform checks against windows.h at compile time.
#pragma once

#include "platform/error_codes.h"

constexpr unsigned long WINDOWS_WRITE_PROTECT = 19;  // device error 0
constexpr unsigned long WINDOWS_GEN_FAILURE = 31;    // device error 12
constexpr unsigned long WINDOWS_HANDLE_DISK_FULL = 39;
constexpr unsigned long WINDOWS_DISK_FULL = 112;
constexpr unsigned long WINDOWS_FIRST_NON_DOS_NUMBER = 100;

constexpr int codeForWindowsError(unsigned long systemError) {
  if (systemError >= WINDOWS_WRITE_PROTECT &&
      systemError <= WINDOWS_GEN_FAILURE) {
    return ERROR_WRITE_PROTECTED +
           static_cast<int>(systemError - WINDOWS_WRITE_PROTECT);
  }
  if (systemError == WINDOWS_HANDLE_DISK_FULL ||
      systemError == WINDOWS_DISK_FULL) {
    return ERROR_DISK_FULL;
  }
  if (systemError > 0 && systemError < WINDOWS_FIRST_NON_DOS_NUMBER) {
    return static_cast<int>(systemError);
  }
  return ERROR_OTHER_FAILURE;
}
