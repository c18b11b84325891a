// ranker --check: what a run would do in this board, with nothing written.
//
// The check reads RANKER.CFG and USERFILE.DAT through the very reader and
// scan a run uses, opening them with the same calls; only what is done
// with each record differs: a run ranks it, the check counts it. It asks
// of each bulletin what the run's open would meet (lookAtBulletinName) and
// writes a short report to standard output. No file is created, changed
// or truncated.
#pragma once

#include "run/run.h"

// Checks the board in the working directory and reports. Returns 0 when a
// run would get through its reading and find every bulletin writable, or
// WRITE_FAILED_STATUS when standard output did not take the report.
// Where a run would stop, the check
// stops there too, through the same stop: the same report on standard
// output, the same diagnostic on standard error, the same exit status.
int checkBoard(WorkingAreas& areas);
