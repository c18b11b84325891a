// Between the POSIX platform's files and its confinement: the inputs are
// opened before the process is confined, and their steps take the outcome.
#pragma once

// Opens the input as openForReading (or, readWrite, openForReadWrite)
// would, and keeps the descriptor or the failure, reason included, for
// that call, which then hands it over instead of opening anything. A file
// opened read-write is kept through a read-only descriptor.
void openInputAhead(const char* name, bool readWrite);

// The descriptor kept for the input, or -1 when its open failed.
int inputOpenedAhead(const char* name);
