// The error codes a run can stop with; each is also the exit status.
//
// The platform maps the system's own errors onto these: one table on POSIX
// (posix_errors.cc), the DOS numbers themselves on Windows
// (windows_errors.h). The numbers keep the meaning they had on the PC
// systems the bulletin hosts come from, so a sysop's scripts can test them.
#pragma once

// Any system error that none of the codes below describes.
constexpr int ERROR_OTHER_FAILURE = 1;
// A file to be opened does not exist, or its name matches several files
// without regard to letter case.
constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_PATH_NOT_FOUND = 3;
constexpr int ERROR_NO_FILE_HANDLE = 4;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_INVALID_HANDLE = 6;
// A read from the user file came up short: a partial last record.
constexpr int ERROR_SHORT_READ = 100;
// A write stored fewer bytes than it was given, as on a full disk.
constexpr int ERROR_DISK_FULL = 101;
// A bound in the configuration file is not a valid number.
constexpr int ERROR_BAD_NUMBER = 106;
// Device errors: 150 plus the device's error number.
constexpr int ERROR_WRITE_PROTECTED = 150;
constexpr int ERROR_NOT_READY = 152;
constexpr int ERROR_GENERAL_FAILURE = 162;

// Exit status after the operator's break.
constexpr int BREAK_EXIT_STATUS = 255;
