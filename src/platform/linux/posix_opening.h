// The POSIX platform's opens: an open that waits out another process's
// lease, an open file's status, and what an open for writing would meet,
// asked without opening anything (posix_opening.cc). Private to
// src/platform.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace posix {

// Opens `path`, waiting out another process's lease on it (see there);
// `shown` is the file's name for the operator. 0 or the code.
int openWaitingOutLeases(const char* path, const char* shown, int flags,
                         mode_t mode, int* fd);

// The same of `path` in the folder `folderFd` (-1: the working directory).
int openWaitingOutLeasesAt(int folderFd, const char* path, const char* shown,
                           int flags, mode_t mode, int* fd);

int statusOf(int fd, struct stat* status);

// What an open for writing (W_OK), or the making of an entry in a folder
// (W_OK | X_OK), would meet, asked without opening anything, with the
// effective ids as the open itself is judged: ranker --check's prediction
// for an input and for a bulletin. 0 or the code.
int mayWrite(const char* path, int mode);

// The same of the name `name` in the folder `folderFd` (-1: the working
// directory).
int mayWriteAt(int folderFd, const char* name, int mode);

}  // namespace posix
