// The built ranker on a host that does not make things easy: bulletins
// linked to the inputs, a console or report nobody reads, signals ignored
// before the start, and another process's lease on a file. Every condition
// is the real one, made with links, pipes and fcntl(F_SETLEASE).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/board.h"
#include "platform/error_codes.h"
#include "support/lease.h"

namespace fs = std::filesystem;

namespace {

// The index of a bulletin in output order, and how many come before it.
int bulletinIndex(const std::string& name) {
  std::vector<std::string> names = expectedBulletinNames();
  return static_cast<int>(std::find(names.begin(), names.end(), name) -
                          names.begin());
}

// The bulletins before `name` in output order are the expected ones; those
// from it on are as `before` held them (or still absent).
void expectWrittenUpTo(const Board& board, const Snapshot& before,
                       const std::string& name) {
  std::vector<std::string> names = expectedBulletinNames();
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    if (i < bulletinIndex(name)) {
      expectFileMatches(board, names[i], EXPECTED_DIR / names[i]);
    } else if (before.count(names[i]) == 0) {
      EXPECT_FALSE(fs::exists(board.file(names[i]))) << names[i];
    }
  }
}

// --- A bulletin that is an input ---------------------------------------------

struct SameFileCase {
  const char* label;
  std::function<void(const Board&)> link;
  const char* bulletin;  // the bulletin found to be an input
  const char* input;     // the input it is
  FailureSite site;
};

void hardLink(const Board& board, const char* target, const char* name) {
  fs::create_hard_link(board.file(target), board.file(name));
}

void symbolicLink(const Board& board, const char* target, const char* name) {
  fs::create_symlink(target, board.file(name));
}

TEST(SameFileAsAnInput, IsRefusedBeforeAByteIsWrittenAndNamesBothFiles) {
  const SameFileCase cases[] = {
      {"ZTIME.ANS a hard link to USERFILE.DAT",
       [](const Board& b) { hardLink(b, "USERFILE.DAT", "ZTIME.ANS"); },
       "ZTIME.ANS", "USERFILE.DAT", SITE_COLOUR_BULLETIN_CREATE},
      {"ZTIME.ANS a symbolic link to USERFILE.DAT",
       [](const Board& b) { symbolicLink(b, "USERFILE.DAT", "ZTIME.ANS"); },
       "ZTIME.ANS", "USERFILE.DAT", SITE_COLOUR_BULLETIN_CREATE},
      {"ztime.ans, in lower case, a symbolic link to USERFILE.DAT",
       [](const Board& b) { symbolicLink(b, "USERFILE.DAT", "ztime.ans"); },
       "ZTIME.ANS", "USERFILE.DAT", SITE_COLOUR_BULLETIN_CREATE},
      {"ZUPF.TXT a hard link to RANKER.CFG",
       [](const Board& b) { hardLink(b, "RANKER.CFG", "ZUPF.TXT"); },
       "ZUPF.TXT", "RANKER.CFG", SITE_PLAIN_BULLETIN_CREATE},
      {"USERFILE.DAT a symbolic link to ZDNK.ANS, which holds the users",
       [](const Board& b) {
         fs::rename(b.file("USERFILE.DAT"), b.file("ZDNK.ANS"));
         symbolicLink(b, "ZDNK.ANS", "USERFILE.DAT");
       },
       "ZDNK.ANS", "USERFILE.DAT", SITE_COLOUR_BULLETIN_CREATE},
  };
  for (const SameFileCase& c : cases) {
    SCOPED_TRACE(c.label);
    Board board;
    board.putStandardInputs();
    c.link(board);
    Snapshot before = board.snapshot();

    ProcessResult result = board.run();
    int index = bulletinIndex(c.bulletin);
    expectStopped(result, ERROR_ACCESS_DENIED, c.site,
                  consoleUpToCategory(index / 2) +
                      EXPECTED_CATEGORIES[index / 2].progressText,
                  c.bulletin);
    EXPECT_NE(result.standardError.find(c.input), std::string::npos)
        << "the diagnostic names the input too: " << result.standardError;
    expectUnchanged(before, board.snapshot(),
                    {"RANKER.CFG", "USERFILE.DAT", "ZDNK.ANS", "ztime.ans"});
    expectWrittenUpTo(board, before, c.bulletin);
  }
}

// Sysops link bulletins into the host's display folders: a link that
// leads elsewhere is followed, and stays a link.
TEST(SameFileAsAnInput, ALinkToAnotherPlaceIsFollowed) {
  Board board;
  TemporaryDirectory display;
  board.putStandardInputs();
  writeWholeFile(display.path() / "ZTIME.ANS", "an earlier bulletin\r\n");
  fs::create_symlink(display.path() / "ZTIME.ANS", board.file("ZTIME.ANS"));
  ProcessResult result = board.run();
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_TRUE(fs::is_symlink(board.file("ZTIME.ANS")));
  EXPECT_TRUE(sameBytes(readWholeFile(display.path() / "ZTIME.ANS"),
                        readWholeFile(EXPECTED_DIR / "ZTIME.ANS")));
}

// --- A break while the console or the report cannot be written ---------------

// Fills a pipe through its writing end `writer`, non-blocking only for the
// filling: the flag belongs to the open pipe, shared with whoever else
// holds that end. A write to the pipe then waits until someone reads.
void fillPipe(int writer) {
  int flags = fcntl(writer, F_GETFL);
  fcntl(writer, F_SETFL, flags | O_NONBLOCK);
  char block[4096] = {};
  while (write(writer, block, sizeof block) > 0) {
  }
  while (write(writer, block, 1) > 0) {
  }
  fcntl(writer, F_SETFL, flags);
}

// A pipe that the test holds full and never reads.
struct FullPipe {
  int reader = -1;
  int writer = -1;

  FullPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    reader = ends[0];
    writer = ends[1];
    fillPipe(writer);
  }
  ~FullPipe() {
    close(reader);
    close(writer);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;
};

// True once `pid` waits in a write to its descriptor `fd`, as
// /proc/PID/syscall shows: a state only the program itself can make.
bool waitsWritingTo(pid_t pid, int fd) {
  std::FILE* file =
      std::fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "re");
  if (file == nullptr) return false;
  long call = -1;
  unsigned long first = 0;
  int read = std::fscanf(file, "%ld %lx", &call, &first);
  std::fclose(file);
  return read == 2 && call == SYS_write &&
         first == static_cast<unsigned long>(fd);
}

bool waitUntil(const std::function<bool()>& state) {
  for (int i = 0; i < 120000; ++i) {  // two minutes: never what is asserted
    if (state()) return true;
    usleep(1000);
  }
  return false;
}

// Ctrl-C's SIGINT ends a run with the break's status; SIGTERM and SIGHUP
// end it at the same point by the signal itself, as a shell reports it.
const struct BreakSignal {
  const char* label;
  int number;
  int status;
} BREAK_SIGNALS[] = {{"SIGTERM", SIGTERM, 128 + SIGTERM},
                     {"SIGINT", SIGINT, BREAK_EXIT_STATUS},
                     {"SIGHUP", SIGHUP, 128 + SIGHUP}};

TEST(BlockedOutput, ABreakEndsAConsoleOrReportWriteThatWaits) {
  if (underEmulator()) {
    GTEST_SKIP() << "under qemu-user /proc/PID/syscall shows the emulator's "
                    "call, not the program's write";
  }
  struct Stream {
    const char* label;
    int fd;
    bool withConfiguration;  // without it the run stops with a report
  } streams[] = {{"console text on standard error", STDERR_FILENO, true},
                 {"the report on standard output", STDOUT_FILENO, false}};
  for (const Stream& stream : streams) {
    for (const BreakSignal& signal : BREAK_SIGNALS) {
      SCOPED_TRACE(std::string(stream.label) + ", " + signal.label);
      Board board;
      board.putStandardInputs();
      if (!stream.withConfiguration) fs::remove(board.file("RANKER.CFG"));
      Snapshot before = board.snapshot();
      FullPipe full;
      int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
      StartOptions options;
      options.standardOutput =
          stream.fd == STDOUT_FILENO ? full.writer : discard;
      options.standardError =
          stream.fd == STDERR_FILENO ? full.writer : discard;
      RunningProcess child = startProcess({RANKER_PATH}, board.path(), options);
      close(discard);

      ASSERT_TRUE(
          waitUntil([&] { return waitsWritingTo(child.pid, stream.fd); }));
      ASSERT_EQ(kill(child.pid, signal.number), 0);
      EXPECT_EQ(waitForProcess(child.pid), signal.status)
          << "-1: still waiting after two minutes";
      EXPECT_EQ(namesOf(board.snapshot()), namesOf(before)) << "no bulletin";
    }
  }
}

// --- A lease held by another process -----------------------------------------

// The lease is given up as soon as it is asked for, as Samba does when it
// has nothing to write back: the run waits those moments, as cat would,
// and completes.
TEST(Lease, AnOpenWaitsForTheHolderToGiveItUp) {
  for (const char* name : {"USERFILE.DAT", "ZUPK.TXT"}) {
    SCOPED_TRACE(name);
    Board board;
    board.putStandardInputs();
    board.put("ZUPK.TXT", "an earlier bulletin\r\n");
    LeaseHolder lease(board.file(name), "yield");
    if (!lease.available()) GTEST_SKIP() << lease.reason();

    ProcessResult result = board.run();
    EXPECT_EQ(result.exitStatus, 0)
        << result.standardOutput << result.standardError;
    EXPECT_EQ(result.standardError, CONSOLE_OF_COMPLETE_RUN);
    expectBulletinsMatch(board, EXPECTED_DIR);
    EXPECT_EQ(lease.nextLine(), "asked") << "the run never met the lease";
    EXPECT_EQ(lease.nextLine(), "released");
    EXPECT_EQ(lease.exitStatus(), 0);
  }
}

// Held on the user file, the lease keeps the run waiting at that open, in
// the scan, until the test lets it go: what the test does meanwhile
// arrives at a known point of the run.
struct HeldRun {
  Board board;
  LeaseHolder lease;
  RunningProcess child;

  explicit HeldRun(const StartOptions& options)
      : lease((board.putStandardInputs(), board.file("USERFILE.DAT")), "hold") {
    if (!lease.available()) return;
    child = startProcess({RANKER_PATH}, board.path(), options);
    asked = lease.nextLine() == "asked";
  }

  bool asked = false;
};

// nohup, or a shell's trap '' before exec, leaves the run a signal
// ignored: it stays ignored, and the run completes.
TEST(IgnoredSignals, StayIgnored) {
  for (const BreakSignal& signal : {BREAK_SIGNALS[1], BREAK_SIGNALS[2]}) {
    SCOPED_TRACE(signal.label);
    StartOptions options;
    options.ignoredSignals = {signal.number};
    HeldRun held(options);
    if (!held.lease.available()) GTEST_SKIP() << held.lease.reason();
    ASSERT_TRUE(held.asked);
    ASSERT_EQ(kill(held.child.pid, signal.number), 0);
    held.lease.release();
    std::string console = readToEnd(held.child.error);
    std::string report = readToEnd(held.child.output);
    EXPECT_EQ(waitForProcess(held.child.pid), 0) << report;
    EXPECT_EQ(console, CONSOLE_OF_COMPLETE_RUN);
    expectBulletinsMatch(held.board, EXPECTED_DIR);
    close(held.child.output);
    close(held.child.error);
  }
}

// A break that came while nothing was written ends the run at its next
// console output; when that output cannot be written (a full pipe), the
// run does not wait for a reader, it ends at once.
TEST(BlockedOutput, APendingBreakEndsTheRunAtAConsoleThatCannotBeWritten) {
  for (const BreakSignal& signal : BREAK_SIGNALS) {
    SCOPED_TRACE(signal.label);
    int console[2];
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
    StartOptions options;
    options.standardOutput = discard;
    options.standardError = console[1];
    HeldRun held(options);
    close(discard);
    if (!held.lease.available()) GTEST_SKIP() << held.lease.reason();
    ASSERT_TRUE(held.asked);

    // The run waits at the lease and writes nothing: the pipe is filled
    // behind what it wrote so far, and the break sent.
    fillPipe(console[1]);
    close(console[1]);
    ASSERT_EQ(kill(held.child.pid, signal.number), 0);
    // Only the names: opening the user file now would wait for the lease.
    std::vector<std::string> before = listDirectory(held.board.path());
    held.lease.release();
    EXPECT_EQ(waitForProcess(held.child.pid), signal.status)
        << "-1: still waiting after two minutes";
    close(console[0]);
    EXPECT_EQ(listDirectory(held.board.path()), before) << "no bulletin";
  }
}

// --- A directory that cannot be listed ---------------------------------------

TEST(Unlisted, AnInputOnlyInAnotherCaseSaysTheDirectoryCouldNotBeSearched) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534",
                                           "--regid=65534", "--clear-groups"};
  if (findProgram("setpriv").empty() ||
      runProcess({nobody[0], nobody[1], nobody[2], nobody[3], "true"}, "/")
              .exitStatus != 0) {
    GTEST_SKIP() << "setpriv cannot switch to user 65534 here";
  }
  Board board;
  board.put("RANKER.CFG", STANDARD_CONFIGURATION);
  board.put("userfile.dat", STANDARD_USER_FILE);
  fs::permissions(board.file("userfile.dat"), fs::perms::all);
  // Searchable and writable, not readable: names can be opened, not listed.
  ASSERT_EQ(chown(board.path().c_str(), 65534, 65534), 0);
  fs::permissions(board.path(), fs::perms::owner_write | fs::perms::owner_exec);
  ProcessResult result = board.runAs(nobody, RANKER_PATH);
  fs::permissions(board.path(), fs::perms::owner_all);
  expectStopped(result, 2, SITE_USER_FILE_OPEN, CONSOLE_BEFORE_SCAN,
                "USERFILE.DAT");
  EXPECT_NE(result.standardError.find("could not be searched"),
            std::string::npos)
      << result.standardError;
}

}  // namespace
