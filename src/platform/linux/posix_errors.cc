// The POSIX platform's one table from the system's errors to the program's
// codes.
#include "platform/linux/posix_errors.h"

#include <cerrno>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/platform_common.h"

namespace {

struct ErrnoMapping {
  int systemError;
  int code;
};

// The one table from the system's errors to the program's codes. Anything
// not listed is ERROR_OTHER_FAILURE, never 0 and never a code of another
// cause.
constexpr ErrnoMapping ERRNO_MAPPINGS[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_NO_FILE_HANDLE}, {ENFILE, ERROR_NO_FILE_HANDLE},
    {EACCES, ERROR_ACCESS_DENIED},  {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},  {EBADF, ERROR_INVALID_HANDLE},
    {EROFS, ERROR_WRITE_PROTECTED}, {ENXIO, ERROR_NOT_READY},
    {ENODEV, ERROR_NOT_READY},      {ENOMEDIUM, ERROR_NOT_READY},
    {EIO, ERROR_GENERAL_FAILURE},   {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},      {EFBIG, ERROR_DISK_FULL},
};

}  // namespace

int posix::mapSystemError(int systemError) {
  setFailureReason(std::strerror(systemError));
  for (const ErrnoMapping& mapping : ERRNO_MAPPINGS) {
    if (mapping.systemError == systemError) return mapping.code;
  }
  return ERROR_OTHER_FAILURE;
}
