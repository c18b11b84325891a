// windows.h for the Windows platform files, and the system's error numbers
// it names, taken before the program's headers: windows.h defines several
// of them as macros under the very names the program gives its own codes
// (ERROR_DISK_FULL is 112 there, 101 here). Include it first.
#pragma once

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

inline constexpr DWORD SYSTEM_ACCESS_DENIED = ERROR_ACCESS_DENIED;
inline constexpr DWORD SYSTEM_INVALID_HANDLE = ERROR_INVALID_HANDLE;
inline constexpr DWORD SYSTEM_DISK_FULL = ERROR_DISK_FULL;
inline constexpr DWORD SYSTEM_FILE_NOT_FOUND = ERROR_FILE_NOT_FOUND;
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_PATH_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_DISK_FULL
#undef ERROR_NOT_READY

// The system's own text for the error, without its closing line end
// (platform_win32.cc; the console's answers use it too).
void describeSystemError(DWORD systemError, char (&text)[256]);
