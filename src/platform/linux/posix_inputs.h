// The POSIX platform's inputs (posix_inputs.cc): the registry of the files
// opened as inputs, which no bulletin may be, their opens ahead of the
// confinement, and ranker --check's switch to looking only. Private to
// src/platform.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/linux/posix_names.h"

namespace posix {

// True for ranker --check, whose inputs are opened for reading only and
// whose bulletins are only looked at.
bool lookingOnly();

// --- The inputs' registry ----------------------------------------------------

struct InputIdentity {
  const char* asked = nullptr;  // the name the run asked for, for messages
  int held = -1;                // the O_PATH descriptor kept
  dev_t device = 0;
  ino_t inode = 0;
  char opened[NAME_CAPACITY] = {};  // the name it was opened by, as spelt there
};

// The input that is the file `status` describes, or null.
const InputIdentity* inputSameAs(const struct stat& status);

// A bulletin that is an input is never written; the reason names the input.
int refuseAsInput(const InputIdentity& input);

// --- Inputs opened ahead of the confinement ----------------------------------

// Opens the input as openForReading (or, readWrite, openForReadWrite)
// would, and keeps the descriptor or the failure, reason included, for
// that call, which then hands it over instead of opening anything. A file
// opened read-write is kept through a read-only descriptor.
void openInputAhead(const char* name, bool readWrite);

// The descriptor kept for the input, or -1 when its open failed.
int inputOpenedAhead(const char* name);

}  // namespace posix
