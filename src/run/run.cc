/*
 * Drives a complete run: it shows the banner, confines the process to its files, fills the tables
 * from one scan of the user file and then writes the bulletins. The steps share one WorkingAreas,
 * which runRanker hands from step to step. Their order matters: the scan needs cleared tables and
 * the level bounds, and the bulletins need the tables, the board name and the colours. A failure
 * inside a step stops the run there, so no step hands back an error.
 */
#include "run/run.h"

#include <iterator>
#include <string_view>

#include "base/console_colours.h"
#include "bulletins/bulletin_writer.h"
#include "bulletins/catalogue.h"
#include "run/nobody_ranked.h"

namespace {

constexpr int BANNER_FRAME_COLOUR = CONSOLE_BLUE;
constexpr int BANNER_TEXT_COLOUR = CONSOLE_YELLOW;

// Code page 437 box drawing: corners and lines, 45 positions inside.
constexpr std::string_view BANNER_TOP =
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF";
constexpr std::string_view BANNER_BOTTOM =
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9";
constexpr std::string_view BANNER_BAR = "\xB3";
constexpr std::string_view TITLE_INDENT = "\xB3     ";
constexpr std::string_view TITLE = "ZARN USER STATS COMPILATION PROGRAM     ";
constexpr std::string_view SUBTITLE_INDENT = "\xB3         ";
constexpr std::string_view SUBTITLE = "TOP  TEN  USERS  EVALUATED!         ";

// Each banner line is 47 bytes, one per column in code page 437: two frame characters and the 45
// positions between. The title line adds up as 6 + 40 + 1, the subtitle line as 10 + 36 + 1.
static_assert(BANNER_TOP.size() == 47 && BANNER_BOTTOM.size() == 47);
static_assert(TITLE_INDENT.size() + TITLE.size() + 1 == 47);
static_assert(SUBTITLE_INDENT.size() + SUBTITLE.size() + 1 == 47);

// Expects the frame colour to be set already, for the bar in the indent, and leaves it set again
// for the next line.
void bannerTextLine(std::string_view indent, std::string_view text) {
  consoleWrite(indent);
  setTextColour(BANNER_TEXT_COLOUR);
  consoleWrite(text);
  setTextColour(BANNER_FRAME_COLOUR);
  consoleWriteLine(BANNER_BAR);
}

void showBanner() {
  clearScreen();
  setTextColour(BANNER_FRAME_COLOUR);
  consoleWriteLine(BANNER_TOP);
  bannerTextLine(TITLE_INDENT, TITLE);
  bannerTextLine(SUBTITLE_INDENT, SUBTITLE);
  consoleWriteLine(BANNER_BOTTOM);
}

// Filters by the configured bounds before the tables see the record, so the configuration must
// have been read by then.
void rankRecord(UserRecord record, WorkingAreas& areas) {
  const Configuration& config = areas.configuration;
  if (isEligibleUser(record, config.levelLowerBound, config.levelUpperBound)) {
    rankUserRecord(record, areas.tables, areas.stats);
  }
}

}  // namespace

// The "0;" codes reset the attributes first, which drops the bold that a preceding "1;" code
// switched on.
ColourSet standardColourSet() {
  ColourSet colours;
  colours.frameColour.assign("\x1b[0;37m");
  colours.boardColour.assign("\x1b[1;33m");
  colours.headingColour.assign("\x1b[1;37m");
  colours.rankColour.assign("\x1b[0;37m");
  colours.nameColour.assign("\x1b[1;33m");
  colours.valueColour.assign("\x1b[1;37m");
  return colours;
}

// Neither clears the tables nor reads the configuration; the caller must have done both.
void scanUserFile(WorkingAreas& areas) {
  forEachUserRecord(areas.userFile,
                    [&areas](UserRecord record) { rankRecord(record, areas); });
}

static_assert(BULLETIN_COUNT <= MAX_RUN_BULLETINS,
              "the confinement keeps the outcome of every bulletin");

void confineToBoard() {
  // Static storage keeps the names and the pointers to them valid after this function returns.
  // Each name has its own row because the pointer list refers to the rows, not to copies.
  static char bulletinNames[BULLETIN_COUNT][BULLETIN_NAME_CAPACITY];
  static const char* bulletins[BULLETIN_COUNT];
  int count = 0;
  for (const CategoryLayout& layout : CATEGORY_CATALOGUE) {
    for (const BulletinFile& file : BULLETIN_FILES) {
      bulletinFileName(layout, file, bulletinNames[count]);
      bulletins[count] = bulletinNames[count];
      ++count;
    }
  }
  confineRun({CONFIGURATION_FILE_NAME, USER_FILE_NAME, bulletins, count});
}

void rankUsers(WorkingAreas& areas) {
  showBanner();
  setTextColour(STEP_MESSAGE_COLOUR);
  consoleWrite("Initializing Working Areas...");
  // After the console's first output: a run stopped there, by a break or a
  // full pipe, has opened nothing.
  confineToBoard();
  // Empty slots must hold their starting value before the first record is compared with them.
  for (TopTenTable& table : areas.tables.tables) clearTable(table);
  readConfiguration(areas.configuration);
  areas.colours = standardColourSet();
  scanUserFile(areas);
  setTextColour(FINISHED_COLOUR);
  consoleWriteLine("Finished!");
}

void writeAllBulletins(const WorkingAreas& areas) {
  // The table is looked up by the category's measure, so the catalogue's order sets only the order
  // of writing and need not match the order of the tables.
  for (const CategoryLayout& layout : CATEGORY_CATALOGUE) {
    writeCategoryBulletins(layout,
                           areas.tables.table(tableNumber(layout.measure)),
                           areas.configuration.boardName, areas.colours);
  }
}

namespace {

// Bulletins that list nobody are a complete run, and most often a
// configuration or a user file the sysop did not mean: one line on
// standard error says why, as ranker --check does.
void warnWhenNobodyIsRanked(const WorkingAreas& areas) {
  // One table with an entry is enough to keep the warning away.
  if (!tablesListNobody(areas.tables)) return;
  writeStandardError(
      "ranker: warning: " +
      whyNobodyIsRanked(areas.configuration,
                        areas.userFile.consumed / USER_RECORD_SIZE) +
      "\n");
}

}  // namespace

// The warning comes after the bulletins are written and leaves the status at 0.
int runRanker(WorkingAreas& areas) {
  startConsole();
  rankUsers(areas);
  writeAllBulletins(areas);
  warnWhenNobodyIsRanked(areas);
  return 0;
}

int enterBoardDirectory(const char* directory) {
  int error = enterDirectory(directory);
  if (error != 0) {
    // The reason is fetched straight after the failed call, before another operation could replace
    // it. The error is returned instead of stopping the run, so the caller chooses the exit.
    writeStandardError("ranker: " + std::string(directory) + ": " +
                       lastFailureReason() + "\n");
  }
  return error;
}
