// What the sysop meets around a run, end to end: arguments that are not
// options, the diagnostics of a run under cron's empty environment, and
// answers that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/board.h"

namespace {

// A board with an earlier run's bulletins, so that a write would show.
void putBoardWithBulletins(const Board& board) {
  board.putStandardInputs();
  for (const std::string& name : expectedBulletinNames()) {
    board.put(name, "an earlier run's bulletin");
  }
}

// A mistyped option never starts the job: nothing is read or written, the
// console shows nothing, and one line names the argument.
TEST(Arguments, AnythingButAnOptionIsRefusedAndTouchesNothing) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"--chek"},
      {"-h"},
      {"-V"},
      {"/x"},
      {"foo"},
      {""},
      {"/?"},
      {"/check"},
      {"--HELP"},
      {"--check", "extra"},
      {"--check", "--"},
      {"-"}};
  for (const std::vector<std::string>& arguments : commandLines) {
    const std::string refused =
        arguments.size() == 1 ? arguments[0] : arguments[1];
    SCOPED_TRACE("argument '" + refused + "'");
    Board board;
    putBoardWithBulletins(board);
    Snapshot before = board.snapshot();
    std::map<std::string, Times> timesBefore = timesOf(board);

    std::vector<std::string> command = {RANKER_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessResult result = runProcess(command, board.path());

    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "ranker: '" + refused +
                                        "' is not an option. Try 'ranker "
                                        "--help'.\n");
    Snapshot after = board.snapshot();
    EXPECT_EQ(namesOf(after), namesOf(before));
    expectUnchanged(before, after);
    EXPECT_EQ(timesOf(board), timesBefore);
  }
}

TEST(Arguments, AControlByteInARefusedArgumentKeepsTheLineWhole) {
  Board board;
  ProcessResult result =
      runProcess({RANKER_PATH, "--chek\n\x1b[2J"}, board.path());
  EXPECT_EQ(result.exitStatus, 64);
  EXPECT_EQ(result.standardError,
            "ranker: '--chek??[2J' is not an option. Try 'ranker --help'.\n");
}

// --- Under cron: no terminal, no locale ---------------------------------

ProcessResult runInEmptyEnvironment(const Board& board) {
  return runProcess({"env", "-i", RANKER_PATH}, board.path());
}

bool isAscii(const std::string& text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (byte < 32 && c != '\n')) return false;
  }
  return true;
}

// The lines of a text ending in a line end.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(UnderCron, AMissingInputIsOnALineOfItsOwnNamingTheDirectory) {
  const struct {
    const char* name;
    std::vector<std::string> present;  // the inputs put in place
    std::string file;                  // the input the run stops at
    std::string hint;                  // behind the directory
  } cases[] = {
      {"an empty directory",
       {},
       "RANKER.CFG",
       " (run ranker in the board's directory)"},
      {"RANKER.CFG alone", {"RANKER.CFG"}, "USERFILE.DAT", ""},
      {"USERFILE.DAT alone", {"USERFILE.DAT"}, "RANKER.CFG", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    for (const std::string& input : c.present) {
      board.put(input, input == "RANKER.CFG" ? STANDARD_CONFIGURATION
                                             : STANDARD_USER_FILE);
    }
    ProcessResult result = runInEmptyEnvironment(board);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_TRUE(isAscii(result.standardError)) << result.standardError;
    std::vector<std::string> lines = linesOf(result.standardError);
    ASSERT_EQ(lines.size(), 6u) << result.standardError;
    EXPECT_EQ(lines[0], "+" + std::string(45, '-') + "+");
    EXPECT_EQ(lines[4], "Initializing Working Areas...");
    EXPECT_EQ(lines[5], "ranker: " + c.file +
                            ": No such file or directory in " +
                            board.path().string() + c.hint);
    EXPECT_EQ(result.standardError.back(), '\n');
  }
}

// A stop in the output phase: the diagnostic leaves the progress line it
// ends, and the whole of standard error is ASCII.
TEST(UnderCron, AStoppedBulletinsDiagnosticStandsOnItsOwnLine) {
  Board board;
  board.putStandardInputs();
  board.putDirectory("ZUPF.ANS");
  ProcessResult result = runInEmptyEnvironment(board);
  EXPECT_EQ(result.exitStatus, 5);
  EXPECT_TRUE(isAscii(result.standardError)) << result.standardError;
  const std::string progress =
      consoleUpToCategory(1) + EXPECTED_CATEGORIES[1].progressText;
  EXPECT_EQ(result.standardError,
            progress + "\nranker: ZUPF.ANS: Is a directory\n");
}

// Standard output and standard error in one pipe (cron's mail with 2>&1):
// the report ends the console's line, so the diagnostic needs no line end
// of its own.
TEST(UnderCron, OneStreamForBothKeepsTheReportBehindTheConsoleLine) {
  Board board;
  ProcessResult result =
      runProcess({"sh", "-c",
                  std::string("exec env -i ") + emulatorPrefix() + "'" +
                      RANKER_PATH + "' 2>&1"},
                 board.path());
  EXPECT_EQ(result.exitStatus, 2);
  const std::string expected =
      consoleBanner() + "Initializing Working Areas..." +
      expectedReportLine(2, SITE_CONFIG_OPEN) +
      "ranker: RANKER.CFG: No such file or directory in " +
      board.path().string() + " (run ranker in the board's directory)\n";
  EXPECT_EQ(result.standardOutput, expected);
}

// --- Answers that cannot be written --------------------------------------

// --help, --version and the --check report to a full disk: a diagnostic
// and status 74, as no answer that did not arrive counts as given.
TEST(FullOutput, AnAnswerThatCannotBeWrittenFails) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "/dev/full is not there";
  for (const char* option : {"--help", "--version", "--check"}) {
    SCOPED_TRACE(option);
    Board board;
    board.putStandardInputs();
    Snapshot before = board.snapshot();
    StartOptions options;
    options.standardOutput = full;
    RunningProcess child =
        startProcess({RANKER_PATH, option}, board.path(), options);
    std::string error = readToEnd(child.error);
    close(child.error);
    EXPECT_EQ(waitForProcess(child.pid), 74);
    EXPECT_EQ(error, "ranker: standard output: No space left on device\n");
    Snapshot after = board.snapshot();
    EXPECT_EQ(namesOf(after), namesOf(before));
    expectUnchanged(before, after);
  }
  close(full);
}

// A reader that goes away early (`ranker --check | head -1`) has what it
// wanted: the answer ends quietly. --help and --version end by the signal
// the shell expects of a filter whose reader left (SIGPIPE, 141); the
// check, which ignores it as a run does, with its own status. The pipe's
// reader is gone before the first write.
TEST(GoneReader, AnAnswerToAReaderThatWentAwayEndsQuietly) {
  const struct {
    const char* option;
    int status;
  } cases[] = {
      {"--help", 128 + SIGPIPE}, {"--version", 128 + SIGPIPE}, {"--check", 0}};
  for (const auto& [option, status] : cases) {
    SCOPED_TRACE(option);
    Board board;
    board.putStandardInputs();
    Snapshot before = board.snapshot();
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    close(pipeFds[0]);
    StartOptions options;
    options.standardOutput = pipeFds[1];
    RunningProcess child =
        startProcess({RANKER_PATH, option}, board.path(), options);
    close(pipeFds[1]);
    std::string error = readToEnd(child.error);
    close(child.error);
    EXPECT_EQ(waitForProcess(child.pid), status);
    EXPECT_EQ(error, "");
    expectUnchanged(before, board.snapshot());
  }
}

// Started with standard output closed (`ranker --check >&-`), the answer
// reaches nobody: status 74 and the diagnostic, as for a full disk, though
// the null device holds the closed descriptor's place for the run. A run
// itself needs no standard output and completes.
TEST(ClosedOutput, AnAnswerToAClosedStandardOutputFailsAndARunCompletes) {
  const struct {
    const char* option;
    int status;
    std::string error;
  } cases[] = {
      {"--help", 74, "ranker: standard output: Bad file descriptor\n"},
      {"--version", 74, "ranker: standard output: Bad file descriptor\n"},
      {"--check", 74, "ranker: standard output: Bad file descriptor\n"},
      {"", 0, CONSOLE_OF_COMPLETE_RUN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option[0] == '\0' ? "a run" : c.option);
    Board board;
    board.putStandardInputs();
    Snapshot inputs = board.snapshot();
    const std::string command = std::string("exec \"$@\" ") + c.option + " >&-";
    ProcessResult result =
        runProcess({"/bin/sh", "-c", command, "sh", RANKER_PATH}, board.path());
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.standardError, c.error);
    expectUnchanged(inputs, board.snapshot());
  }
}

}  // namespace
