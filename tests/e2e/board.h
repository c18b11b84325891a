// The board directory of the end-to-end tests: the standard inputs, the
// expected console text and report, a snapshot of every file, and the
// checks that compare whole files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/stop_run.h"
#include "support/expected_categories.h"
#include "support/expected_text.h"
#include "support/process.h"
#include "user_listing.h"

namespace fs = std::filesystem;

inline const fs::path DATA_DIR = fs::path(TEST_DATA_DIR) / "e2e";
inline const fs::path EXPECTED_DIR = DATA_DIR / "expected";
inline const fs::path EXPECTED_EMPTY_DIR = DATA_DIR / "expected-empty";

// --- Console text -------------------------------------------------------

// How the banner's code page 437 box characters reach standard error when
// there is no terminal: drawn in ASCII unless the locale is UTF-8.
enum class Boxes { Ascii, Unicode };

inline std::string consoleBanner(Boxes boxes = Boxes::Ascii) {
  return boxes == Boxes::Ascii ? withAsciiBoxes(bannerText())
                               : withUnicodeBoxes(bannerText());
}

// What the console shows before the progress text of category `category`
// (0 to 8; 9 for the whole output phase).
inline std::string consoleUpToCategory(int category,
                                       Boxes boxes = Boxes::Ascii) {
  std::string text =
      consoleBanner(boxes) + "Initializing Working Areas...Finished!\n";
  for (int i = 0; i < category; ++i) {
    text += EXPECTED_CATEGORIES[i].progressText;
    text += "Finished!\n";
  }
  return text;
}

inline const std::string CONSOLE_OF_COMPLETE_RUN = consoleUpToCategory(9);
inline const std::string CONSOLE_BEFORE_SCAN =
    consoleBanner() + "Initializing Working Areas...";

// --- Inputs -------------------------------------------------------------

// The user file a listing describes. The host's own byte ranges hold
// `filler`, 0xEE for the runs, so nothing can depend on their being zero.
inline std::string userFileFromListing(const fs::path& listing,
                                       char filler = '\xEE') {
  std::ifstream stream(listing);
  std::string userFile;
  for (std::string line; std::getline(stream, line);) {
    std::optional<UserListingEntry> user = parseListingLine(line);
    if (!user) continue;
    userFile += encodeUserRecord(*user, filler);
  }
  return userFile;
}

inline const std::string STANDARD_CONFIGURATION =
    readWholeFile(DATA_DIR / "RANKER.CFG");
inline const std::string STANDARD_USER_FILE =
    userFileFromListing(DATA_DIR / "users.txt");

// --- The board directory ------------------------------------------------

struct FileState {
  bool isDirectory = false;
  std::string bytes;
  FileTime modified;
};

using Snapshot = std::map<std::string, FileState>;

class Board {
 public:
  fs::path file(const std::string& name) const {
    return directory_.path() / name;
  }

  // Every file is put in place with an old modification time, so that a
  // write by the run shows in it.
  void put(const std::string& name, const std::string& bytes) const {
    writeWholeFile(file(name), bytes);
    backdate(file(name));
  }

  void putDirectory(const std::string& name) const {
    fs::create_directory(file(name));
    backdate(file(name));
  }

  void putStandardInputs() const {
    put("RANKER.CFG", STANDARD_CONFIGURATION);
    put("USERFILE.DAT", STANDARD_USER_FILE);
  }

  ProcessResult run() const {
    return runProcess({RANKER_PATH}, directory_.path());
  }

  ProcessResult runAs(const std::vector<std::string>& prefix,
                      const std::string& program) const {
    std::vector<std::string> arguments = prefix;
    arguments.push_back(program);
    return runProcess(arguments, directory_.path());
  }

  Snapshot snapshot() const {
    Snapshot states;
    for (const std::string& name : listDirectory(directory_.path())) {
      FileState& state = states[name];
      state.isDirectory = fs::is_directory(file(name));
      // A FIFO or device in a file's place is not read.
      if (fs::is_regular_file(file(name))) {
        state.bytes = readWholeFile(file(name));
      }
      state.modified = modificationTime(file(name));
    }
    return states;
  }

  const fs::path& path() const { return directory_.path(); }

 private:
  TemporaryDirectory directory_;
};

// Modification and status-change times to the nanosecond: what must change
// nothing must not so much as touch a file. (Access times are left to the
// mount.)
struct Times {
  std::int64_t modified;
  std::int64_t changed;
  bool operator==(const Times&) const = default;
};

inline std::map<std::string, Times> timesOf(const Board& board) {
  std::map<std::string, Times> times;
  for (const std::string& name : listDirectory(board.path())) {
    struct stat status {};
    EXPECT_EQ(lstat(board.file(name).c_str(), &status), 0) << name;
    times[name] = {status.st_mtim.tv_sec * 1000000000 + status.st_mtim.tv_nsec,
                   status.st_ctim.tv_sec * 1000000000 + status.st_ctim.tv_nsec};
  }
  return times;
}

inline std::vector<std::string> namesOf(const Snapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& [name, state] : snapshot) names.push_back(name);
  return names;
}

inline std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Whole-file comparison that reports where the bytes part, not the bytes.
inline testing::AssertionResult sameBytes(const std::string& actual,
                                          const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size()
         << " were expected; first difference at byte " << at;
}

inline void expectFileMatches(const Board& board, const std::string& name,
                              const fs::path& expected) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(fs::is_regular_file(board.file(name)));
  EXPECT_TRUE(
      sameBytes(readWholeFile(board.file(name)), readWholeFile(expected)));
}

inline void expectBulletinsMatch(const Board& board,
                                 const fs::path& expectedDir) {
  for (const std::string& name : expectedBulletinNames()) {
    expectFileMatches(board, name, expectedDir / name);
  }
}

// Every entry of `before` named in `names` (all of them when empty) is still
// there with the same bytes and modification time.
inline void expectUnchanged(const Snapshot& before, const Snapshot& after,
                            const std::vector<std::string>& names = {}) {
  for (const auto& [name, state] : before) {
    if (!names.empty() &&
        std::find(names.begin(), names.end(), name) == names.end()) {
      continue;
    }
    SCOPED_TRACE(name);
    auto now = after.find(name);
    ASSERT_NE(now, after.end());
    EXPECT_EQ(now->second.isDirectory, state.isDirectory);
    EXPECT_TRUE(sameBytes(now->second.bytes, state.bytes));
    EXPECT_TRUE(now->second.modified == state.modified);
  }
}

// A stopped run: its status, the report on standard output, and on standard
// error the console text so far followed by one diagnostic naming the file.
inline void expectStopped(const ProcessResult& result, int code,
                          FailureSite site, const std::string& consoleSoFar,
                          const std::string& file) {
  EXPECT_EQ(result.exitStatus, code);
  EXPECT_EQ(result.standardOutput, expectedReportLine(code, site));
  const std::string& error = result.standardError;
  ASSERT_EQ(error.substr(0, consoleSoFar.size()), consoleSoFar);
  std::string diagnostic = error.substr(consoleSoFar.size());
  // Behind an unfinished console line, the diagnostic starts a line of its
  // own.
  if (!consoleSoFar.empty() && consoleSoFar.back() != '\n') {
    ASSERT_EQ(diagnostic.substr(0, 1), "\n") << diagnostic;
    diagnostic.erase(0, 1);
  }
  std::string lead = "ranker: " + file + ": ";
  EXPECT_EQ(diagnostic.substr(0, lead.size()), lead) << diagnostic;
  EXPECT_GT(diagnostic.size(), lead.size() + 1) << "no reason given";
  EXPECT_EQ(diagnostic.find('\n'), diagnostic.size() - 1) << diagnostic;
}
