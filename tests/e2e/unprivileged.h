// Runs of the built ranker as an unprivileged user. Root passes every
// permission check, so a case about permissions is run by the user 65534
// when the test is root.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/board.h"
#include "support/process.h"

enum class Unprivileged { No, Yes };

inline constexpr std::filesystem::perms READ_ONLY =
    std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;
inline constexpr std::filesystem::perms EXECUTABLE =
    std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
    std::filesystem::perms::others_exec;

// The board and its inputs as anyone may use them (the user file is opened
// for reading and writing), before a case takes a right away.
inline void openToEveryone(const Board& board) {
  std::filesystem::permissions(board.path(), std::filesystem::perms::all);
  for (const std::string& name : listDirectory(board.path())) {
    if (!std::filesystem::is_directory(board.file(name))) {
      std::filesystem::permissions(board.file(name),
                                   std::filesystem::perms::all & ~EXECUTABLE);
    }
  }
}

// How a case's processes are started: as this process, or, when it is root
// and the case is about permissions, as user 65534 from a copy of the
// program that user can execute (in `copies`). Empty `skip` when it can be
// done. `prefix` comes before the program on the command line.
struct Runner {
  std::vector<std::string> prefix;
  std::string program = RANKER_PATH;
  std::string skip;
};

inline Runner runnerFor(Unprivileged unprivileged,
                        const TemporaryDirectory& copies) {
  namespace fs = std::filesystem;
  Runner runner;
  if (unprivileged == Unprivileged::No || geteuid() != 0) return runner;
  if (findProgram("setpriv").empty()) {
    runner.skip = "setpriv is not installed: cannot run as a non-root user";
    return runner;
  }
  runner.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                   "--clear-groups"};
  std::vector<std::string> probe = runner.prefix;
  probe.push_back("true");
  if (runProcess(probe, copies.path()).exitStatus != 0) {
    runner.skip = "setpriv cannot switch to user 65534 here";
    return runner;
  }
  runner.program = (copies.path() / "ranker").string();
  if (!fs::exists(runner.program)) {
    fs::copy_file(RANKER_PATH, runner.program);
    fs::permissions(copies.path(), fs::perms::all & ~fs::perms::group_write &
                                       ~fs::perms::others_write);
  }
  return runner;
}

inline ProcessResult runWith(const Runner& runner, const Board& board,
                             const std::vector<std::string>& arguments) {
  std::vector<std::string> command = runner.prefix;
  command.push_back(runner.program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProcess(command, board.path());
}
