// The run: banner, configuration, one scan of the user file, bulletins.
#pragma once

#include "base/fixed_text.h"
#include "bulletins/colour_set.h"
#include "platform/platform.h"
#include "ranking/top_ten.h"
#include "run/configuration.h"
#include "users/user_file.h"
#include "users/user_stats.h"

// Every working area of the run, of fixed size, owned by runRanker for the
// whole run and handed by reference to the steps that fill or read it.
struct WorkingAreas {
  TopTenTables tables;
  UserFile userFile;  // holds the current record in its buffer
  UserStats stats;
  Configuration configuration;
  ColourSet colours;
};

// The colour strings of the colour bulletins.
ColourSet standardColourSet();

// Confines the run to its inputs and its eighteen bulletins (confineRun),
// which may open them ahead of their steps where the system's confinement
// needs it (POSIX). Before any input is read.
void confineToBoard();

// Shows the banner and "Initializing Working Areas...", clears the tables,
// reads the configuration and scans the user file into the tables, then
// shows "Finished!". Stops the run on any failure.
void rankUsers(WorkingAreas& areas);

// Opens the user file, offers every eligible user to the tables and closes
// the file: the scan of rankUsers. Stops the run on any failure.
void scanUserFile(WorkingAreas& areas);

// Writes the bulletins of every category, in catalogue order.
void writeAllBulletins(const WorkingAreas& areas);

// The whole run; returns the exit status of a complete run (0).
int runRanker(WorkingAreas& areas);

// ranker -C DIR: goes to the board's directory before anything is read.
// 0, or the error code with a line on standard error naming DIR and why.
int enterBoardDirectory(const char* directory);
