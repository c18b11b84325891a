// Signals and failures at every file call of the real program: strace makes
// the Nth call of one system call fail, or delivers a signal as the call is
// entered. Whatever the run meets there, every bulletin is its earlier
// version, this run's whole file or a beginning of it; the inputs never
// change; and a call interrupted (EINTR) is made again, so the run
// completes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/board.h"
#include "platform/error_codes.h"

namespace fs = std::filesystem;

namespace {

// The file calls swept: each name the system may use for them.
const char* const FILE_CALLS =
    "openat,open,newfstatat,fstat,lstat,stat,statx,fcntl,lseek,read,write,"
    "ftruncate,close,flock,getdents64";

// One call of a clean run that works on the board's files: the
// `occurrence`-th call of that name in the run.
struct BoardCall {
  std::string name;
  int occurrence;
};

// The bulletins of an earlier run, unlike the new ones at every byte: the
// odd ones longer than the new ones (the write is followed by a cut), the
// even ones shorter.
void putEarlierBulletins(const Board& board) {
  std::vector<std::string> names = expectedBulletinNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    board.put(names[i], std::string(i % 2 ? 3000 : 300, 'o'));
  }
}

void putBoardWithEarlierBulletins(const Board& board) {
  board.putStandardInputs();
  putEarlierBulletins(board);
}

// Leak checking at exit cannot work under a tracer, and the sanitizers'
// handlers of fault signals would turn one sent from outside into a report
// of their own; nothing else differs.
std::vector<std::string> traced(std::vector<std::string> strace) {
  std::vector<std::string> command = {
      "env",
      "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:"
      "handle_abort=0",
      "strace", "-f", "-qq"};
  command.insert(command.end(), strace.begin(), strace.end());
  command.push_back(RANKER_PATH);
  return command;
}

bool straceWorks() {
  return !findProgram("strace").empty() &&
         runProcess({"strace", "-qq", "-o", "/dev/null", "true"}, "/")
                 .exitStatus == 0;
}

// True when a traced call names a file of the board: a descriptor or a
// path in it, or a relative name (the working directory is the board). The
// working directory shown for every AT_FDCWD call does not count, or the
// loader's opens of libraries would.
bool worksOnTheBoard(std::string line, const std::string& board) {
  const std::string workingDirectory = "AT_FDCWD<" + board + ">, \"";
  std::size_t at = line.find(workingDirectory);
  if (at != std::string::npos) {
    std::size_t name = at + workingDirectory.size();
    if (name < line.size() && line[name] != '/') return true;
    line.erase(at, workingDirectory.size());
  }
  return line.find(board + "/") != std::string::npos ||
         line.find("<" + board + ">") != std::string::npos;
}

// Traces a clean run and picks the calls whose arguments or descriptors
// name the board's directory (strace -y shows a descriptor's path).
std::vector<BoardCall> boardCalls() {
  Board board;
  putBoardWithEarlierBulletins(board);
  TemporaryDirectory traceDirectory;
  fs::path trace = traceDirectory.path() / "trace";
  ProcessResult result =
      runProcess(traced({"-y", "-e", std::string("trace=") + FILE_CALLS, "-o",
                         trace.string()}),
                 board.path());
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  std::map<std::string, int> seen;
  std::vector<BoardCall> calls;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // "PID  name(arguments) = result", the PID padded with blanks.
    std::size_t start = line.find_first_not_of("0123456789 ");
    std::size_t end = line.find('(', start);
    if (start == std::string::npos || end == std::string::npos) continue;
    std::string name = line.substr(start, end - start);
    int occurrence = ++seen[name];
    if (worksOnTheBoard(line, board.path().string())) {
      calls.push_back({name, occurrence});
    }
  }
  return calls;
}

// Every bulletin is as before, this run's file, or a beginning of it; the
// inputs and the directory's entries are as before.
void expectNoBulletinOfTwoVersions(const Board& board, const Snapshot& before) {
  Snapshot after = board.snapshot();
  EXPECT_EQ(namesOf(after), namesOf(before));
  expectUnchanged(before, after, {"RANKER.CFG", "USERFILE.DAT"});
  for (const std::string& name : expectedBulletinNames()) {
    const std::string& bytes = after[name].bytes;
    if (bytes == before.at(name).bytes) continue;
    std::string expected = readWholeFile(EXPECTED_DIR / name);
    EXPECT_TRUE(bytes.size() <= expected.size() &&
                expected.compare(0, bytes.size(), bytes) == 0)
        << name << " holds bytes of two versions (" << bytes.size()
        << " bytes)";
  }
}

// Runs the board once per call with `fault` injected there; `check` looks
// at each run's result.
void sweep(
    const std::string& fault,
    const std::function<void(const ProcessResult&, const Board&)>& check) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing or cannot trace here";
  std::vector<BoardCall> calls = boardCalls();
  ASSERT_GT(calls.size(), 60u) << "too few of the board's calls were traced";
  for (const BoardCall& call : calls) {
    SCOPED_TRACE(call.name + " #" + std::to_string(call.occurrence) + ", " +
                 fault);
    Board board;
    putBoardWithEarlierBulletins(board);
    Snapshot before = board.snapshot();
    std::string inject = "inject=" + call.name + ":" + fault +
                         ":when=" + std::to_string(call.occurrence);
    ProcessResult result = runProcess(
        traced({"-o", "/dev/null", "-e", "trace=" + call.name, "-e", inject}),
        board.path());
    expectNoBulletinOfTwoVersions(board, before);
    check(result, board);
    EXPECT_EQ(result.standardError.find("Sanitizer"), std::string::npos)
        << result.standardError;
  }
}

// A signal that ends the process, arriving at any file call: between a
// bulletin's write and its cut it is held until the cut is made.
TEST(InjectedFaults, SigquitAtEveryFileCallLeavesNoBulletinOfTwoVersions) {
  sweep("signal=SIGQUIT", [](const ProcessResult& result, const Board&) {
    EXPECT_EQ(result.exitStatus, 128 + 3)
        << "the signal ends the run: " << result.standardError;
  });
}

// Fault signals sent by another process (a watchdog, `timeout -s ABRT`)
// are held from a bulletin's write to its cut as every other signal is,
// and end the run once the file is whole.
TEST(InjectedFaults, FaultSignalsAtEveryFileCallLeaveNoBulletinOfTwoVersions) {
  if (underEmulator()) {
    GTEST_SKIP() << "under qemu-user strace traces the emulator: a fault "
                    "signal at one of its calls strikes the emulator's own "
                    "handler, not the program's";
  }
  for (int signal : {SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal));
    std::string name = signal == SIGABRT ? "SIGABRT" : "SIGSEGV";
    sweep("signal=" + name,
          [signal](const ProcessResult& result, const Board&) {
            EXPECT_EQ(result.exitStatus, 128 + signal)
                << "the signal ends the run: " << result.standardError;
          });
  }
}

// A failed call stops the run with its code (162 for EIO), or, where the
// program can go on without (the board lock), is passed over.
TEST(InjectedFaults, EioAtEveryFileCallLeavesNoBulletinOfTwoVersions) {
  sweep("error=EIO", [](const ProcessResult& result, const Board&) {
    EXPECT_TRUE(result.exitStatus == 0 ||
                result.exitStatus == ERROR_GENERAL_FAILURE)
        << result.exitStatus << " " << result.standardError;
  });
}

// An interrupted call is made again (a close is not: the descriptor is
// gone), and the run completes as if nothing had happened.
TEST(InjectedFaults, EintrAtEveryFileCallIsResumedAndTheRunCompletes) {
  sweep("error=EINTR", [](const ProcessResult& result, const Board& board) {
    EXPECT_EQ(result.exitStatus, 0)
        << result.standardOutput << result.standardError;
    EXPECT_EQ(result.standardError, CONSOLE_OF_COMPLETE_RUN);
    expectBulletinsMatch(board, EXPECTED_DIR);
  });
}

}  // namespace
