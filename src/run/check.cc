#include "run/check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/stop_run.h"
#include "bulletins/bulletin_writer.h"
#include "bulletins/catalogue.h"
#include "platform/platform.h"
#include "run/nobody_ranked.h"
#include "run/usage.h"

namespace {

// How the records of the user file came out, each counted once: ranked,
// or left out for the first of the reasons below that holds.
struct ScanTally {
  std::uint64_t records = 0;
  std::uint64_t ranked = 0;
  std::uint64_t atOrAboveUpper = 0;  // level >= the upper bound
  std::uint64_t atOrBelowLower = 0;  // level <= the lower bound
  std::uint64_t outsideFixed = 0;    // level outside 20..249
};

enum class CheckStage { Configuration, UserFile, Bulletins };

// What the stop's prelude needs to say its part.
struct CheckState {
  WorkingAreas* areas;
  CheckStage stage = CheckStage::Configuration;
  ScanTally tally;
  const char* bulletin = nullptr;  // the bulletin being looked at
};

void sayLine(const std::string& text) { writeStandardOutput(text + "\n"); }

void warn(const std::string& text) { sayLine("warning: " + text); }

// A break takes effect at console output, as in a run; the check shows
// none, so it gives a pending break its chance between its steps.
void honourPendingBreak() { consoleWrite({}); }

std::string number(std::uint64_t value) { return std::to_string(value); }

// The name as it will head the bulletins, with what a terminal would not
// show plainly written as \n, \t or \xHH.
std::string visibleText(std::string_view text) {
  std::string shown;
  for (char c : text) {
    auto code = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\\' || c == '"') {
      shown += '\\';
      shown += c;
    } else if (code < 32 || code >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", code);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

void reportConfiguration(const Configuration& config) {
  std::string_view name = config.boardName.view();
  sayLine("Board name: \"" + visibleText(name) + "\", " + number(name.size()) +
          " characters");
  sayLine("Upper level bound: " + std::to_string(config.levelUpperBound));
  sayLine("Lower level bound: " + std::to_string(config.levelLowerBound));
  RankedLevels levels =
      rankedLevels({config.levelLowerBound, config.levelUpperBound});
  if (levels.lowest <= levels.highest) {
    sayLine("Ranked levels: " + std::to_string(levels.lowest) + " to " +
            std::to_string(levels.highest));
  } else {
    sayLine(
        "Ranked levels: none; no level lies above the lower bound and "
        "below the upper bound within " +
        fixedLevelsText() + ", so nobody is ranked");
  }
}

void warnAboutConfiguration(const ConfigurationNotes& notes) {
  if (linesEndInLineFeedAlone(notes)) {
    warn(lineFeedAloneWarning());
  } else if (notes.bareLineFeed) {
    warn(
        "RANKER.CFG: a line feed with no carriage return before it ends "
        "no line; save the file with CR LF line ends");
  }
  if (notes.textAfterEndMark) {
    warn(
        "RANKER.CFG: text behind the end-of-file mark (Ctrl-Z) is never "
        "read");
  }
  if (notes.nameLineLength > BOARD_NAME_LENGTH) {
    warn("RANKER.CFG: the name line holds " + number(notes.nameLineLength) +
         " characters; only the first " + number(BOARD_NAME_LENGTH) +
         " are the board name");
  }
  if (notes.textAfterUpperBound) {
    warn(
        "RANKER.CFG: the text behind the upper level bound on its line is "
        "ignored");
  }
  if (notes.textAfterLowerBound) {
    warn(
        "RANKER.CFG: the text behind the lower level bound on its line is "
        "ignored");
  }
}

// The run's own rule says why each record is in or out.
void countRecord(UserRecord record, const Configuration& config,
                 ScanTally& tally) {
  ++tally.records;
  std::int16_t level = decodeInt16(record.bytes + LEVEL_OFFSET);
  switch (
      eligibility(level, {config.levelLowerBound, config.levelUpperBound})) {
    case Eligibility::Ranked:
      ++tally.ranked;
      break;
    case Eligibility::AtOrAboveUpper:
      ++tally.atOrAboveUpper;
      break;
    case Eligibility::AtOrBelowLower:
      ++tally.atOrBelowLower;
      break;
    case Eligibility::OutsideFixed:
      ++tally.outsideFixed;
      break;
  }
}

void reportUserFile(const ScanTally& tally) {
  sayLine("User file: " + number(tally.records) + " records");
  sayLine("  ranked: " + number(tally.ranked));
  sayLine("  left out, level at or above the upper bound: " +
          number(tally.atOrAboveUpper));
  sayLine("  left out, level at or below the lower bound: " +
          number(tally.atOrBelowLower));
  sayLine("  left out, level outside " + fixedLevelsText() + ": " +
          number(tally.outsideFixed));
}

// The line a run gives on standard error when its bulletins list nobody,
// from the same tables, among the warnings here; an LF-only RANKER.CFG has
// had its warning.
void warnWhenNobodyIsRanked(const WorkingAreas& areas) {
  if (linesEndInLineFeedAlone(areas.configuration.notes)) return;
  const std::string why = whyBulletinsListNobody(areas);
  if (!why.empty()) warn(why);
}

// A stop inside the scan: how far it got, and why when the file's size
// tells.
void reportStoppedScan(CheckState& state) {
  UserFile& userFile = state.areas->userFile;
  if (userFile.file == NO_FILE) return;  // not open: the open failed
  sayLine("User file: " + number(state.tally.records) +
          " whole records read before the stop");
  std::uint64_t size = 0;
  if (fileSize(userFile.file, &size) != 0) return;
  if (size % USER_RECORD_SIZE != 0) {
    warn("USERFILE.DAT: " + number(size) + " bytes are " +
         number(size / USER_RECORD_SIZE) + " records of " +
         number(USER_RECORD_SIZE) + " bytes and " +
         number(size % USER_RECORD_SIZE) +
         " bytes more: not a whole number of records; is it this host "
         "version's user file?");
  }
}

void sayStop(int code, void* context) {
  auto& state = *static_cast<CheckState*>(context);
  if (state.stage == CheckStage::UserFile) reportStoppedScan(state);
  if (state.stage == CheckStage::Bulletins && state.bulletin != nullptr) {
    sayLine("Outcome: a run would stop at " + std::string(state.bulletin) +
            " with code " + std::to_string(code) + ":");
    return;
  }
  sayLine("Outcome: a run would stop here with code " + std::to_string(code) +
          ":");
}

// A bulletin linked into a folder outside the board: a sandbox that lets
// the run write only the board's directory, as the shipped service unit
// does, must be told of that folder too.
void noteFolderOutsideBoard(const char* name, std::string_view folder) {
  if (folder.empty()) return;
  const char* board = workingDirectoryPath();
  std::string unit =
      board != nullptr
          ? std::string("ranker@$(systemd-escape --path ") + board + ").service"
          : std::string("ranker@.service");
  sayLine("note: " + std::string(name) + " is a link into " +
          std::string(folder) + ", outside the board " +
          std::string(SYSTEM_USAGE.directoryWord) +
          ": the shipped service unit writes only the board's, so add "
          "ReadWritePaths=" +
          std::string(folder) + " to it with systemctl edit " + unit);
}

// Each bulletin's name as a run would meet it, in the order a run writes
// them; one that a run would refuse stops the check there, at the site
// and with the code the run's open would give.
void checkBulletinNames(CheckState& state) {
  for (const CategoryLayout& layout : CATEGORY_CATALOGUE) {
    for (const BulletinFile& file : BULLETIN_FILES) {
      char name[BULLETIN_NAME_CAPACITY];
      bulletinFileName(layout, file, name);
      state.bulletin = name;
      BulletinNameLook look;
      int error = lookAtBulletinName(name, &look);
      if (error != 0) stopRun(error, file.createSite, name);
      if (look.spellings > 1) {
        warn(std::string(name) + " exists in several letter cases (" +
             look.spellingList + "); a run writes " + look.writtenAs);
      }
      noteFolderOutsideBoard(name, look.outsideFolder);
      if (look.note[0] != '\0') {
        sayLine("note: " + std::string(name) + " " + look.note);
      }
    }
  }
  state.bulletin = nullptr;
  if (boardLockHeldNow()) {
    sayLine(
        "note: another run holds the board's lock now; a run would first "
        "wait for it to end, and give up after 60 s with code 152");
  }
  sayLine("Bulletins: none of the " + number(BULLETIN_COUNT) +
          " is the same file as an input, each existing "
          "one can be written and each missing one created");
  sayLine(
      "  (as far as can be told without writing: a full disk, or a file "
      "system that decides at the write, can still stop a run)");
}

}  // namespace

int checkBoard(WorkingAreas& areas) {
  // The console is started as for a run: it holds a closed standard
  // output, so the report can never land in an input, and arms the break.
  startConsole();
  // The check reads as the run does, but breaks no lease and raises no
  // write event: the inputs are opened read-only.
  startLookingOnly();
  CheckState state{&areas, CheckStage::Configuration, ScanTally{}};
  setStopPrelude(sayStop, &state);
  sayLine("ranker " + std::string(checkOptionName()) +
          ": what a run here would do; nothing is written");
  confineToBoard();
  sayLine(std::string("Confinement: ") + confinementSummary());

  readConfiguration(areas.configuration);
  reportConfiguration(areas.configuration);
  warnAboutConfiguration(areas.configuration.notes);
  honourPendingBreak();

  state.stage = CheckStage::UserFile;
  const Configuration& config = areas.configuration;
  clearRanking(areas);
  forEachUserRecord(areas.userFile, [&](UserRecord record) {
    countRecord(record, config, state.tally);
    rankRecord(record, areas);
  });
  reportUserFile(state.tally);
  warnWhenNobodyIsRanked(areas);
  honourPendingBreak();

  state.stage = CheckStage::Bulletins;
  checkBulletinNames(state);
  setStopPrelude(nullptr, nullptr);
  sayLine("Outcome: a run would complete.");
  // A report that did not reach its reader says nothing: not a success.
  return reportFailedStandardOutput() ? WRITE_FAILED_STATUS : 0;
}
