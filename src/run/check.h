// ranker --check: what a run would do in this board, with nothing written.
//
// The check reads RANKER.CFG and USERFILE.DAT through the very reader and
// scan a run uses, opening them with the same calls; only what is done
// with each record differs: a run ranks it, the check counts it. It looks
// at the bulletins' names without opening them and writes a short report
// to standard output. No file is created, changed or truncated.
#pragma once

#include "run/run.h"

// True when the arguments ask for the check ("--check").
bool isCheckRequest(int argc, const char* const* argv);

// Checks the board in the working directory and reports. Returns 0 when a
// run would get through its reading. Where a run would stop, the check
// stops there too, through the same stop: the same report on standard
// output, the same diagnostic on standard error, the same exit status.
int checkBoard(WorkingAreas& areas);
