// The operator's screen: the built ranker runs on a pseudo-terminal, and
// the tests look at the 80 x 25 screen a terminal emulator makes of it, as
// the sysop would see it: the banner, the run messages and their colours,
// an error report, and the break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console/terminal_session.h"
#include "support/expected_categories.h"
#include "support/expected_text.h"
#include "support/lease.h"
#include "user_listing.h"

namespace {

namespace fs = std::filesystem;

// --- What the screen shows ---------------------------------------------------

// The terminal's palette: ANSI colours 0 to 7, then their bright forms.
constexpr int TERMINAL_BLUE = 4;
constexpr int TERMINAL_BRIGHT_YELLOW = 11;
constexpr int TERMINAL_BRIGHT_BLUE = 12;
constexpr int TERMINAL_BRIGHT_MAGENTA = 13;

// The banner's lines as a UTF-8 terminal shows them.
const std::string BANNER_TOP = withUnicodeBoxes(bannerTop());
const std::string BANNER_TITLE =
    withUnicodeBoxes(bannerTitle(BANNER_TITLES[0]));
const std::string BANNER_SUBTITLE =
    withUnicodeBoxes(bannerTitle(BANNER_TITLES[1]));
const std::string BANNER_BOTTOM = withUnicodeBoxes(bannerBottom());

const std::string INITIALIZING = "Initializing Working Areas...";
const std::string FINISHED = "Finished!";
constexpr int INITIALIZING_ROW = 4;
constexpr int FIRST_PROGRESS_ROW = 5;

constexpr const auto& CATEGORIES = EXPECTED_CATEGORIES;

void expectColours(const TerminalSession& session, int row, int first, int last,
                   int colour, const char* what) {
  for (int column = first; column <= last; ++column) {
    EXPECT_EQ(session.colour(row, column), colour)
        << what << ", row " << row << ", column " << column;
  }
}

void expectBanner(const TerminalSession& session) {
  EXPECT_EQ(session.row(0), BANNER_TOP);
  EXPECT_EQ(session.row(1), BANNER_TITLE);
  EXPECT_EQ(session.row(2), BANNER_SUBTITLE);
  EXPECT_EQ(session.row(3), BANNER_BOTTOM);
  const int last = BANNER_WIDTH - 1;
  expectColours(session, 0, 0, last, TERMINAL_BLUE, "frame top");
  expectColours(session, 1, 0, 5, TERMINAL_BLUE, "bar and blanks");
  expectColours(session, 1, 6, last - 1, TERMINAL_BRIGHT_YELLOW, "title");
  expectColours(session, 1, last, last, TERMINAL_BLUE, "closing bar");
  expectColours(session, 2, 0, 9, TERMINAL_BLUE, "bar and blanks");
  expectColours(session, 2, 10, last - 1, TERMINAL_BRIGHT_YELLOW, "text");
  expectColours(session, 2, last, last, TERMINAL_BLUE, "closing bar");
  expectColours(session, 3, 0, last, TERMINAL_BLUE, "frame bottom");
}

// The rows from `first` to the bottom of the screen hold nothing.
void expectBlankFrom(const TerminalSession& session, int first) {
  for (int row = first; row < SCREEN_ROWS; ++row) {
    EXPECT_EQ(session.row(row), "") << "row " << row;
  }
}

int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// --- The board directory -----------------------------------------------------

const std::string CONFIGURATION = "CONSOLE BOARD\r\n240\r\n25\r\n";

std::string someUsers() {
  std::string file;
  for (int i = 1; i <= 3; ++i) {
    UserListingEntry user;
    user.name = "USER " + std::to_string(i);
    user.level = 100;
    user.uploadCount = user.uploadK = user.downloadCount = user.downloadK =
        user.postCount = user.totalTime = user.credits = user.callCount =
            i * 1000;
    file += encodeUserRecord(user);
  }
  return file;
}

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override { board_ = makeDirectory(); }

  void TearDown() override {
    for (const fs::path& directory : directories_) fs::remove_all(directory);
  }

  fs::path makeDirectory() {
    std::string pattern = (fs::temp_directory_path() / "ranker-console-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) setupFailure("mkdtemp");
    directories_.push_back(pattern);
    return pattern;
  }

  static void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    if (!out.good()) setupFailure(file.c_str());
  }

  static std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::vector<std::string> listing(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void makeBoard(const fs::path& directory) {
    writeFile(directory / "RANKER.CFG", CONFIGURATION);
    writeFile(directory / "USERFILE.DAT", someUsers());
  }

  static std::string oldBulletin(const std::string& name) {
    return "left by the run before: " + name + "\r\n";
  }

  // Bulletins as an earlier run might have left them, so a test can tell
  // whether the run touched them.
  void leaveOldBulletins() {
    for (const std::string& name : expectedBulletinNames()) {
      writeFile(board_ / name, oldBulletin(name));
    }
  }

  void expectOldBulletins(std::size_t fromCategory) {
    for (std::size_t k = fromCategory; k < std::size(CATEGORIES); ++k) {
      for (const char* extension : {".ANS", ".TXT"}) {
        std::string name = std::string(CATEGORIES[k].fileBaseName) + extension;
        EXPECT_EQ(readFile(board_ / name), oldBulletin(name)) << name;
      }
    }
  }

  // A lease on the board's user file, taken before the program starts:
  // the program's open of it waits, in the scan, until the test releases
  // the lease, so whatever the test does meanwhile arrives during the scan.
  // Null (and the test skipped) where no lease can be had.
  std::unique_ptr<LeaseHolder> holdUserFile() {
    auto lease = std::make_unique<LeaseHolder>(board_ / "USERFILE.DAT", "hold");
    if (!lease->available()) return nullptr;
    return lease;
  }

  // The program on a fresh board with an earlier run's bulletins, held in
  // its scan: started, and waiting at the lease on its user file.
  struct HeldInScan {
    std::unique_ptr<LeaseHolder> lease;  // null where no lease can be taken
    std::unique_ptr<TerminalSession> session;
  };

  void startHeldInScan(HeldInScan& held) {
    board_ = makeDirectory();
    makeBoard(board_);
    leaveOldBulletins();
    held.lease = holdUserFile();
    if (!held.lease) return;
    held.session =
        std::make_unique<TerminalSession>(board_, TerminalSession::Options{});
    ASSERT_EQ(held.lease->nextLine(), "asked") << held.session->screenText();
    ASSERT_TRUE(held.session->readUntilScreenShows(INITIALIZING))
        << held.session->screenText();
  }

  // Ctrl-C as the operator types it, while the program is held; returns
  // once the terminal has taken it, that is once it has echoed it (as the
  // byte itself, or as "^C" when the terminal shows control characters).
  static void pressBreak(TerminalSession& session) {
    std::size_t before = session.transcript().size();
    session.type('\x03');
    ASSERT_TRUE(session.readUntil([&] {
      const std::string& bytes = session.transcript();
      return bytes.find('\x03', before) != std::string::npos ||
             bytes.find("^C", before) != std::string::npos;
    }));
  }

  fs::path board_;

 private:
  std::vector<fs::path> directories_;
};

// --- A complete run ----------------------------------------------------------

TEST_F(ConsoleTest, ACompleteRunShowsTheBannerAndEveryStepFinished) {
  makeBoard(board_);
  TerminalSession session(board_, {});
  ASSERT_EQ(session.waitForExit(), 0) << session.screenText();

  expectBanner(session);
  EXPECT_EQ(session.row(INITIALIZING_ROW), INITIALIZING + FINISHED);
  const int initializingEnd = static_cast<int>(INITIALIZING.size());
  expectColours(session, INITIALIZING_ROW, 0, initializingEnd - 1,
                TERMINAL_BRIGHT_MAGENTA, "Initializing Working Areas...");
  expectColours(session, INITIALIZING_ROW, initializingEnd, initializingEnd + 8,
                TERMINAL_BRIGHT_BLUE, "Finished!");
  for (int k = 0; k < static_cast<int>(std::size(CATEGORIES)); ++k) {
    SCOPED_TRACE(CATEGORIES[k].progressText);
    int row = FIRST_PROGRESS_ROW + k;
    EXPECT_EQ(session.row(row),
              std::string(CATEGORIES[k].progressText) + FINISHED);
    expectColours(session, row, 0, 39, TERMINAL_BRIGHT_MAGENTA,
                  "progress text");
    expectColours(session, row, 40, 48, TERMINAL_BRIGHT_BLUE, "Finished!");
  }
  expectBlankFrom(session,
                  FIRST_PROGRESS_ROW + static_cast<int>(std::size(CATEGORIES)));
  EXPECT_EQ(session.transcript().find("Runtime error"), std::string::npos);
}

// NO_COLOR, set and not empty (no-color.org), takes the colours off the
// console, and a terminal whose TERM says it takes no escape sequence
// ("dumb") is sent none at all, the screen's clearing included. The text
// on the screen is the same, and the bulletins, for the host's callers,
// keep their colours.
TEST_F(ConsoleTest, NoColourAndADumbTerminalTakeTheEscapesOffTheConsoleOnly) {
  const fs::path plain = makeDirectory();
  makeBoard(plain);
  TerminalSession ordinary(plain, {});
  ASSERT_EQ(ordinary.waitForExit(), 0) << ordinary.screenText();
  ASSERT_NE(ordinary.transcript().find("\x1b["), std::string::npos);

  const struct {
    const char* name;
    std::string terminalType;
    std::optional<std::string> noColour;
    bool colours;
    bool escapes;
  } cases[] = {
      {"NO_COLOR=1", "xterm", "1", false, true},
      {"NO_COLOR set to a word", "xterm", "yes", false, true},
      {"NO_COLOR empty counts as unset", "xterm", "", true, true},
      {"TERM=dumb", "dumb", std::nullopt, false, false},
      {"TERM=dumb and NO_COLOR=1", "dumb", "1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path board = makeDirectory();
    makeBoard(board);
    TerminalSession::Options options;
    options.terminalType = c.terminalType;
    options.noColour = c.noColour;
    TerminalSession session(board, options);
    ASSERT_EQ(session.waitForExit(), 0) << session.screenText();
    EXPECT_EQ(session.screenText(), ordinary.screenText());
    const std::string& bytes = session.transcript();
    // A colour is "ESC [ digits m"; the screen's clearing "ESC [ H".
    bool anyColour = false;
    for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
         at = bytes.find("\x1b[", at + 1)) {
      std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
      anyColour |= end != std::string::npos && bytes[end] == 'm';
    }
    EXPECT_EQ(anyColour, c.colours);
    EXPECT_EQ(bytes.find('\x1b') != std::string::npos, c.escapes);
    for (int row = 0; row < SCREEN_ROWS && !c.colours; ++row) {
      for (int column = 0; column < SCREEN_COLUMNS; ++column) {
        ASSERT_EQ(session.colour(row, column), -1)
            << "row " << row << ", column " << column;
      }
    }
    for (const std::string& name : expectedBulletinNames()) {
      EXPECT_EQ(readFile(board / name), readFile(plain / name)) << name;
    }
  }
}

// The banner's frame on a terminal, by the locale the run is given: UTF-8
// draws it in Unicode, a locale of code page 437 in its bytes, and any
// other, none at all among them (su - sets no LANG), in ASCII, as with no
// terminal: a terminal's character set is not known then, and code page
// 437's bytes would show as invalid text on a UTF-8 one.
struct LocaleCase {
  const char* locale;
  enum class Frame { Unicode, CodePage437, Ascii } frame;
};

constexpr LocaleCase LOCALE_CASES[] = {
    {"", LocaleCase::Frame::Ascii},
    {"C", LocaleCase::Frame::Ascii},
    {"POSIX", LocaleCase::Frame::Ascii},
    {"en_US.ISO-8859-1", LocaleCase::Frame::Ascii},
    {"C.UTF-8", LocaleCase::Frame::Unicode},
    {"en_US.utf8@euro", LocaleCase::Frame::Unicode},
    {"en_US.CP437", LocaleCase::Frame::CodePage437},
    {"de_DE.IBM437", LocaleCase::Frame::CodePage437},
};

TEST_F(ConsoleTest, TheBannerFrameIsDrawnAsTheLocaleNamesIt) {
  for (const LocaleCase& c : LOCALE_CASES) {
    SCOPED_TRACE(std::string("locale \"") + c.locale + "\"");
    fs::path board = board_ / ("locale" + std::to_string(&c - LOCALE_CASES));
    fs::create_directory(board);
    makeBoard(board);
    TerminalSession session(board, {.locale = c.locale, .standardOutput = {}});
    ASSERT_EQ(session.waitForExit(), 0);
    const std::string& bytes = session.transcript();
    std::string top = bannerTop();
    std::string bottom = bannerBottom();
    if (c.frame == LocaleCase::Frame::Unicode) {
      top = withUnicodeBoxes(top);
      bottom = withUnicodeBoxes(bottom);
    } else if (c.frame == LocaleCase::Frame::Ascii) {
      top = withAsciiBoxes(top);
      bottom = withAsciiBoxes(bottom);
    }
    EXPECT_NE(bytes.find(top), std::string::npos);
    EXPECT_NE(bytes.find(bottom), std::string::npos);
    EXPECT_EQ(occurrences(bytes, "\xB3"),
              c.frame == LocaleCase::Frame::CodePage437 ? 4 : 0)
        << "code page 437's bars of lines 2 and 3";
    EXPECT_EQ(bytes.find("\xE2\x94") != std::string::npos,
              c.frame == LocaleCase::Frame::Unicode)
        << "UTF-8 box characters";
    EXPECT_NE(bytes.find("ZARN USER STATS COMPILATION PROGRAM     "),
              std::string::npos);
  }
}

// Started as a background job of a terminal set to stop jobs that write to
// it, the nightly run must not wait, stopped, for someone to bring it back.
TEST_F(ConsoleTest, ABackgroundJobGoesOnToTheEndOnATerminalThatStopsWriters) {
  makeBoard(board_);
  TerminalSession session(
      board_,
      {.utf8Locale = true, .standardOutput = {}, .backgroundJob = true});
  ASSERT_EQ(session.waitForExit(), 0) << "222: stopped by the terminal\n"
                                      << session.screenText();
  expectBanner(session);
  const int lastRow =
      FIRST_PROGRESS_ROW + static_cast<int>(std::size(CATEGORIES)) - 1;
  EXPECT_EQ(session.row(lastRow),
            std::string(CATEGORIES[std::size(CATEGORIES) - 1].progressText) +
                FINISHED);
  for (const std::string& name : expectedBulletinNames()) {
    EXPECT_TRUE(fs::exists(board_ / name)) << name;
  }
}

// The session hands the program the terminal and nothing of the test's,
// even a descriptor the test holds without close-on-exec.
TEST_F(ConsoleTest, TheProgramGetsOnlyTheTerminalFromTheSession) {
  int held = open("/dev/null", O_RDONLY);
  ASSERT_GE(held, 0);
  TerminalSession::Options options;
  options.program = DESCRIPTOR_PROBE_PATH;
  TerminalSession session(board_, options);
  int status = session.waitForExit();
  close(held);
  EXPECT_EQ(status, 0) << session.screenText();
  EXPECT_EQ(session.row(0), "only descriptors 0, 1 and 2");
}

// --- A run that stops --------------------------------------------------------

TEST_F(ConsoleTest, AStopBeforeTheOutputShowsTheReportBehindTheFirstMessage) {
  struct Case {
    const char* label;
    bool configuration;
    std::string configurationText;
    bool userFile;
    int exitStatus;
    FailureSite site;
  } cases[] = {
      {"RANKER.CFG missing", false, "", true, 2, SITE_CONFIG_OPEN},
      {"USERFILE.DAT missing", true, CONFIGURATION, false, 2,
       SITE_USER_FILE_OPEN},
      {"bound not a number", true, "CONSOLE BOARD\r\n240;\r\n25\r\n", true, 106,
       SITE_CONFIG_UPPER_BOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path board = makeDirectory();
    if (c.configuration) writeFile(board / "RANKER.CFG", c.configurationText);
    if (c.userFile) writeFile(board / "USERFILE.DAT", someUsers());
    std::vector<std::string> before = listing(board);

    TerminalSession session(board, {});
    EXPECT_EQ(session.waitForExit(), c.exitStatus);
    expectBanner(session);
    std::string line = session.row(INITIALIZING_ROW);
    ASSERT_EQ(line.rfind(INITIALIZING, 0), 0u) << line;
    // The screen row holds the report without its CR LF.
    std::string report = expectedReportLine(c.exitStatus, c.site);
    report.resize(report.size() - 2);
    EXPECT_EQ(line.substr(INITIALIZING.size()), report);
    // The report ended the line: the diagnostic follows on the next row,
    // with no blank row between.
    EXPECT_EQ(session.row(INITIALIZING_ROW + 1).rfind("ranker: ", 0), 0u)
        << session.row(INITIALIZING_ROW + 1);
    EXPECT_EQ(occurrences(session.transcript(), "Runtime error"), 1);
    EXPECT_EQ(listing(board), before) << "no bulletin is written";
  }
}

TEST_F(ConsoleTest, TheReportFollowsStandardOutputAndTheScreenKeepsTheDisplay) {
  fs::path output = makeDirectory() / "report.txt";
  writeFile(board_ / "USERFILE.DAT", someUsers());
  TerminalSession session(board_, {.standardOutput = output});
  EXPECT_EQ(session.waitForExit(), 2);
  expectBanner(session);
  // With the report elsewhere, the diagnostic on the terminal leaves the
  // unfinished first message for a row of its own.
  EXPECT_EQ(session.row(INITIALIZING_ROW), INITIALIZING);
  EXPECT_EQ(
      session.row(INITIALIZING_ROW + 1),
      "ranker: RANKER.CFG: No such file or directory in " + board_.string())
      << "the diagnostic on a row of its own";
  EXPECT_EQ(session.transcript().find("Runtime error"), std::string::npos)
      << "the report is not on the screen";
  EXPECT_EQ(readFile(output), expectedReportLine(2, SITE_CONFIG_OPEN));
}

// --- The break ---------------------------------------------------------------

// The run waits at the lease on its user file, in the scan: a break ends
// that wait at once, before the holder lets go, and the run ends there.
TEST_F(ConsoleTest, CtrlCDuringALeaseWaitInTheScanEndsTheRunThere) {
  HeldInScan held;
  ASSERT_NO_FATAL_FAILURE(startHeldInScan(held));
  if (!held.lease) GTEST_SKIP() << "no lease can be taken here";
  TerminalSession& session = *held.session;
  LeaseHolder* lease = held.lease.get();
  ASSERT_NO_FATAL_FAILURE(pressBreak(session));
  EXPECT_EQ(session.waitForExit(), 255) << session.screenText();
  lease->release();

  expectBanner(session);
  EXPECT_EQ(session.row(INITIALIZING_ROW), INITIALIZING + "^C");
  expectBlankFrom(session, INITIALIZING_ROW + 1);
  EXPECT_EQ(occurrences(session.screenText(), "^C"), 1);
  EXPECT_EQ(session.transcript().find("Runtime error"), std::string::npos);
  expectOldBulletins(0);
}

// SIGTERM (systemctl stop, kill) and SIGHUP end the run at the break's
// point, but by the signal itself and without the "^C" of the key.
TEST_F(ConsoleTest, TerminationAndHangupDuringALeaseWaitEndByTheSignal) {
  struct Case {
    const char* label;
    int signal;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HeldInScan held;
    ASSERT_NO_FATAL_FAILURE(startHeldInScan(held));
    if (!held.lease) GTEST_SKIP() << "no lease can be taken here";
    TerminalSession& session = *held.session;
    LeaseHolder* lease = held.lease.get();
    ASSERT_EQ(kill(session.pid(), c.signal), 0);
    EXPECT_EQ(session.waitForExit(), 128 + c.signal) << session.screenText();
    lease->release();
    EXPECT_EQ(session.row(INITIALIZING_ROW), INITIALIZING);
    EXPECT_EQ(occurrences(session.screenText(), "^C"), 0);
    EXPECT_EQ(session.row(FIRST_PROGRESS_ROW).find("Writing"),
              std::string::npos)
        << "no category is begun";
    expectOldBulletins(0);
  }
}

// A terminal stopped with XOFF (Ctrl-S) takes no output, and a console
// write waits. A termination or hangup, whether it comes while the write
// waits or came before it began, ends the run at once: a service manager
// can stop it without SIGKILL. No write to a file is under way at a
// console write, and the files opened ahead are left as they are.
TEST_F(ConsoleTest, ABreakEndsAConsoleWriteThatATerminalStoppedWithXoffHolds) {
  struct Case {
    const char* label;
    int signal;
    bool beforeTheWrite;
  } cases[] = {{"SIGTERM while the write waits", SIGTERM, false},
               {"SIGHUP while the write waits", SIGHUP, false},
               {"SIGTERM before the write", SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HeldInScan held;
    ASSERT_NO_FATAL_FAILURE(startHeldInScan(held));
    if (!held.lease) GTEST_SKIP() << "no lease can be taken here";
    TerminalSession& session = *held.session;
    LeaseHolder* lease = held.lease.get();
    session.stopOutput();
    if (c.beforeTheWrite) {
      ASSERT_EQ(kill(session.pid(), c.signal), 0);
    }
    lease->release();
    if (!c.beforeTheWrite) {
      ASSERT_TRUE(session.readUntil([&] { return session.waitsInAWrite(); }));
      ASSERT_EQ(kill(session.pid(), c.signal), 0);
    }
    EXPECT_EQ(session.waitForExit(), 128 + c.signal) << session.screenText();
    expectOldBulletins(0);
  }
}

// Everything a FIFO delivers until its last writer has closed it.
std::string drainUntilClosed(int reader) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + STATE_TIMEOUT;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd watch{reader, POLLIN, 0};
    poll(&watch, 1, 10);
    char buffer[4096];
    ssize_t count = read(reader, buffer, sizeof buffer);
    if (count == 0) return received;
    if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
  }
  setupFailure("the FIFO was never closed");
}

// The colour bulletin of the first category is a FIFO that the test
// holds full, so the program waits in the middle of writing it. A FIFO has
// nothing to cut and is written as the console is: the break (the key, or
// a termination or hangup signal) ends that wait at once, while the FIFO
// is still full, and the reader gets a beginning of the bulletin.
TEST_F(ConsoleTest, ABreakEndsTheWriteOfAFifoBulletinThatWaits) {
  fs::path reference = makeDirectory();
  makeBoard(reference);
  {
    TerminalSession session(reference, {});
    ASSERT_EQ(session.waitForExit(), 0);
  }

  struct Case {
    const char* label;
    int signal;  // 0: the operator presses Ctrl-C
  } cases[] = {{"Ctrl-C", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    board_ = makeDirectory();
    makeBoard(board_);
    leaveOldBulletins();
    fs::remove(board_ / "ZTIME.ANS");
    ASSERT_EQ(mkfifo((board_ / "ZTIME.ANS").c_str(), 0644), 0);
    int reader =
        open((board_ / "ZTIME.ANS").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int filler =
        open((board_ / "ZTIME.ANS").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    std::size_t fillerBytes = 0;
    while (write(filler, "f", 1) == 1) ++fillerBytes;
    close(filler);

    TerminalSession session(board_, {});
    ASSERT_TRUE(session.readUntilScreenShows(CATEGORIES[0].progressText))
        << session.screenText();
    ASSERT_TRUE(session.readUntil(
        [&] { return session.holdsOpenForWriting("ZTIME.ANS"); }));
    if (c.signal == 0) {
      ASSERT_NO_FATAL_FAILURE(pressBreak(session));
    } else {
      ASSERT_EQ(kill(session.pid(), c.signal), 0);
    }

    EXPECT_EQ(session.waitForExit(), c.signal == 0 ? 255 : 128 + c.signal)
        << session.screenText();
    std::string received = drainUntilClosed(reader);
    close(reader);

    ASSERT_GE(received.size(), fillerBytes);
    std::string bulletin = readFile(reference / "ZTIME.ANS");
    EXPECT_LT(received.size() - fillerBytes, bulletin.size());
    EXPECT_EQ(received.substr(fillerBytes),
              bulletin.substr(0, received.size() - fillerBytes));
    EXPECT_EQ(
        session.row(FIRST_PROGRESS_ROW),
        std::string(CATEGORIES[0].progressText) + (c.signal == 0 ? "^C" : ""));
    expectBlankFrom(session, FIRST_PROGRESS_ROW + 1);
    EXPECT_EQ(occurrences(session.screenText(), "^C"), c.signal == 0 ? 1 : 0);
    EXPECT_EQ(readFile(board_ / "ZTIME.TXT"), oldBulletin("ZTIME.TXT"));
    expectOldBulletins(1);
  }
}

}  // namespace
