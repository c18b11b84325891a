// The POSIX platform's console, break and exit: the operator's terminal
// (or standard error), the break signals and when they take effect, the
// bounded waits for another process that a break ends, standard output and
// error, the end of the process, and the usage's words for this system.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error_codes.h"
#include "platform/linux/posix_bulletin.h"
#include "platform/linux/posix_errors.h"
#include "platform/linux/posix_waits.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

namespace {

int terminal = -1;  // the controlling terminal, or -1

// How the banner's code page 437 box bytes are shown: as Unicode in a
// UTF-8 locale, as they are in a locale of code page 437, and as ASCII
// ("+", "-", "|") in any other, on a terminal or not, so that cron's mail,
// the journal and a terminal of unknown character set hold valid text.
enum class BoxCharacters { CodePage437, Unicode, Ascii };
BoxCharacters boxCharacters = BoxCharacters::CodePage437;

// The console's current line holds text with no line end behind it yet;
// a diagnostic on standard error, where the console's line is too, then
// begins with a line end. Standard output sharing the console's place
// ends or opens the line as well.
bool consoleLineOpen = false;

// What the terminal is sent besides text: colours and the screen's
// clearing; the colours left out, as NO_COLOR asks when it is set and not
// empty (no-color.org); or no escape sequence at all, for a terminal whose
// TERM says it takes none ("dumb").
enum class Escapes { All, NoColours, None };
Escapes escapes = Escapes::All;

// The first failed write to standard output, kept for the answer's status.
const char* outputFailure = nullptr;
// Standard output was closed when the run began: the null device holds
// its place, and what is written there reaches nobody.
bool standardOutputClosed = false;
bool terminalModesChanged = false;
termios savedModes;
// The signal of the first break that came (SIGINT, SIGTERM, SIGHUP), or 0.
volatile sig_atomic_t breakPending = 0;

void recordBreak(int signalNumber) {
  if (breakPending == 0) breakPending = signalNumber;
}

void restoreTerminal();

// SIGTERM (systemctl stop, kill) and SIGHUP (a closed terminal) end the
// run at the break's safe point, but by the signal itself, its default
// action raised again: a service manager then sees the stop it asked for,
// not a failure, and a shell loop over boards ends with the run.
// Ctrl-C's SIGINT ends it with the break's status.
[[noreturn]] void endOnBreak() {
  int signalNumber = breakPending;
  if (signalNumber == SIGTERM || signalNumber == SIGHUP) {
    restoreTerminal();
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    std::_Exit(128 + signalNumber);  // not reached: the default ends it
  }
  exitProcess(BREAK_EXIT_STATUS);
}

// True when a write to `fd` would not wait now.
bool writableNow(int fd) {
  pollfd watch{fd, POLLOUT, 0};
  return resumed([&] { return poll(&watch, 1, 0); }) > 0 &&
         (watch.revents & POLLOUT) != 0;
}

// Writes to the console, standard output or standard error; files may be
// open meanwhile (those opened ahead), and a break leaves them as they
// are. A write that would wait on a full pipe or a stopped
// terminal (XOFF) is ended by a break: the break signals interrupt it (they
// are not restarted), and with a break pending, a write that would wait is
// not begun. The run then ends at once with the break's status. Returns 0,
// or the error of the write that failed: a lost console is not a reason
// to stop, and only the answers to --help, --version and --check count it.
int writeAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = resumed([&] { return write(fd, bytes, count); },
                              [&] {
                                if (breakPending && !writableNow(fd)) {
                                  endOnBreak();
                                }
                              });
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Whether the text leaves the line it ends on open.
// A colour or the screen's clearing is no text: it leaves the line as is.
void noteLineEnd(std::string_view text) {
  if (text.empty() || text.front() == '\x1b') return;
  consoleLineOpen = text.back() != '\n';
}

// Whether `fd` writes where the console does: any terminal when the
// console is the terminal, else the very file or pipe of standard error.
bool sharesConsole(int fd) {
  if (terminal >= 0) return isatty(fd) == 1;
  struct stat mine, console;
  return fstat(fd, &mine) == 0 && fstat(STDERR_FILENO, &console) == 0 &&
         mine.st_dev == console.st_dev && mine.st_ino == console.st_ino;
}

int consoleFd() { return terminal >= 0 ? terminal : STDERR_FILENO; }

// Code page 437's box-drawing byte `byte` as the console shows it (into
// `utf8`): three bytes of UTF-8, or one of ASCII, or the byte itself.
std::string_view shownAs(char byte, char* utf8) {
  const unsigned char code = static_cast<unsigned char>(byte);
  char16_t box = boxCharacter(code);
  if (box == 0 || boxCharacters == BoxCharacters::Ascii) {
    utf8[0] = box == 0 ? byte : asciiBoxCharacter(code);
    return {utf8, 1};
  }
  utf8[0] = static_cast<char>(0xE0 | (box >> 12));
  utf8[1] = static_cast<char>(0x80 | ((box >> 6) & 0x3F));
  utf8[2] = static_cast<char>(0x80 | (box & 0x3F));
  return {utf8, 3};
}

// ranker -q: nothing reaches the console.
bool consoleQuiet = false;

void writeConsoleText(std::string_view text) {
  if (consoleQuiet) return;
  noteLineEnd(text);
  if (boxCharacters == BoxCharacters::CodePage437) {
    writeAll(consoleFd(), text.data(), text.size());
    return;
  }
  char translated[512];
  std::size_t used = 0;
  for (char c : text) {
    char utf8[3];
    std::string_view box = shownAs(c, utf8);
    if (used + box.size() > sizeof translated) {
      writeAll(consoleFd(), translated, used);
      used = 0;
    }
    std::memcpy(translated + used, box.data(), box.size());
    used += box.size();
  }
  writeAll(consoleFd(), translated, used);
}

bool inForeground() { return tcgetpgrp(terminal) == getpgrp(); }

// How the locale of the run's environment draws the banner's frame, read
// from the environment as setlocale(LC_CTYPE, "") reads it: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty names the locale,
// and its character set follows the '.' ("C.UTF-8", "en_US.utf8@euro";
// letter case and the '-' do not count). UTF-8 draws it in Unicode, code
// page 437 ("CP437", "IBM437") in its own bytes, and anything else, no
// locale, "C" and "POSIX" among them, in ASCII: a terminal reached by
// su - with no LANG most often shows UTF-8, and would show code page
// 437's bytes as invalid text. Loading the locale to ask it cost a small
// board's run 6 % of its time. Unlike setlocale, this takes a locale that
// is not installed here at its word: the name is what the operator's
// terminal takes.
BoxCharacters boxCharactersOfLocale() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && name[0] != '\0') break;
  }
  const char* dot = name != nullptr ? std::strchr(name, '.') : nullptr;
  if (dot == nullptr) return BoxCharacters::Ascii;
  std::string codeset(dot + 1, std::strcspn(dot + 1, "@"));
  std::string folded;
  for (char c : codeset) {
    if (c != '-')
      folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (folded == "utf8") return BoxCharacters::Unicode;
  if (folded == "cp437" || folded == "ibm437" || folded == "437") {
    return BoxCharacters::CodePage437;
  }
  return BoxCharacters::Ascii;
}

// A run started with standard input, output or error closed would hand
// that number to the next file it opens, and the report or the diagnostic
// line would then be written into USERFILE.DAT or a bulletin. The null
// device holds each closed one for the whole run.
void holdStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) standardOutputClosed = true;
    int held = open("/dev/null", O_RDWR);
    if (held >= 0 && held != fd) close(held);  // lower ones are already held
  }
}

Escapes escapesOfEnvironment() {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return Escapes::None;
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && noColour[0] != '\0') return Escapes::NoColours;
  return Escapes::All;
}

void restoreTerminal() {
  if (terminalModesChanged) tcsetattr(terminal, TCSANOW, &savedModes);
  terminalModesChanged = false;
}

// A signal the run was started with ignored (nohup, a shell's trap '')
// stays ignored, as every shell and service tool expects.
void catchUnlessIgnored(int signalNumber, const struct sigaction& action) {
  struct sigaction current {};
  if (sigaction(signalNumber, nullptr, &current) == 0 &&
      current.sa_handler == SIG_IGN) {
    return;
  }
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

int posix::consoleDescriptor() { return consoleFd(); }

// --- The break ---------------------------------------------------------------

// The break takes effect at console output and at a call it interrupted
// (resumed): a FIFO bulletin's write, a lock's wait. Files may be open
// then (those opened ahead, the bulletin whose write waits); the run ends
// without another write to any of them. The one place it does: whatever else
// may one day end a run on a signal belongs here too.
void posix::honourBreak() {
  static bool ending = false;
  letLingeringHoldGo();
  if (!breakPending) return;
  // The "^C" written below may itself be interrupted: the run then ends.
  if (ending) endOnBreak();
  ending = true;
  if (breakPending == SIGINT) {
    writeConsoleText(terminal >= 0 ? "^C\r\n" : "^C\n");
    if (terminal >= 0 && inForeground()) tcflush(terminal, TCIFLUSH);
  }
  endOnBreak();
}

// --- Waits that a break ends -------------------------------------------------
//
// A run may wait for another process: a lease on a file, another run's
// lock. Each wait looks at the break between short steps, so a break ends
// it at once (exit 255); after WAIT_NOTICE_SECONDS it says on standard
// error what it waits for, and after WAIT_BOUND_SECONDS, longer than the
// kernel's own bound on a lease (lease-break-time, 45 s by default), it
// gives up with ERROR_NOT_READY. Both count real time on the monotonic
// clock, to the millisecond, from the wait's start: the notice comes at
// the first step past 5 s, the give-up at the first past 60 s, as the line
// says.

namespace {

constexpr long WAIT_NOTICE_SECONDS = 5;
constexpr long WAIT_BOUND_SECONDS = 60;

constexpr long MILLISECONDS_PER_SECOND = 1000;
constexpr long NANOSECONDS_PER_MILLISECOND = 1000000;

long millisecondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * MILLISECONDS_PER_SECOND +
         (now.tv_nsec - start.tv_nsec) / NANOSECONDS_PER_MILLISECOND;
}

}  // namespace

Wait posix::startWait(std::string what) {
  Wait wait{std::move(what)};
  clock_gettime(CLOCK_MONOTONIC, &wait.start);
  return wait;
}

int posix::keepWaiting(Wait& wait) {
  honourBreak();
  long waited = millisecondsSince(wait.start);
  if (waited >= WAIT_NOTICE_SECONDS * MILLISECONDS_PER_SECOND &&
      !wait.noticed) {
    wait.noticed = true;
    writeStandardError("ranker: waiting for " + wait.what + "\n");
  }
  if (waited < WAIT_BOUND_SECONDS * MILLISECONDS_PER_SECOND) return 0;
  setFailureReason("gave up after " + std::to_string(WAIT_BOUND_SECONDS) +
                   " s waiting for " + wait.what);
  return ERROR_NOT_READY;
}

void startConsole() {
  holdStandardDescriptors();
  // No SA_RESTART: a break interrupts a console write that waits.
  struct sigaction action {};
  action.sa_handler = recordBreak;
  sigemptyset(&action.sa_mask);
  catchUnlessIgnored(SIGINT, action);
  catchUnlessIgnored(SIGTERM, action);
  catchUnlessIgnored(SIGHUP, action);
  signal(SIGPIPE, SIG_IGN);  // a closed output pipe must not end the run
  signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a failed write (101)
  // A run in the background of a terminal set to stop jobs that write to it
  // (stty tostop) would otherwise wait, stopped, at its first message.
  signal(SIGTTOU, SIG_IGN);

  // Written to only: the run never reads what the operator types, and
  // tcgetattr, tcsetattr and tcflush need no read access.
  terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  escapes = escapesOfEnvironment();
  boxCharacters = boxCharactersOfLocale();
  if (terminal < 0 || !inForeground()) return;
  // The run shows "^C" itself when the break takes effect; the terminal's
  // own echo of it, at the moment of the key, would show it twice.
  if (tcgetattr(terminal, &savedModes) == 0 && (savedModes.c_lflag & ECHOCTL)) {
    termios modes = savedModes;
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    terminalModesChanged = tcsetattr(terminal, TCSANOW, &modes) == 0;
  }
}

void quietConsole() { consoleQuiet = true; }

void clearScreen() {
  if (terminal >= 0 && escapes != Escapes::None) {
    writeConsoleText("\x1b[H\x1b[2J");
  }
  honourBreak();
}

void setTextColour(int colour) {
  if (terminal < 0 || escapes != Escapes::All) return;
  // PC palette order is blue, green, cyan, red, magenta, brown, grey; ANSI
  // counts red, green, yellow, blue, magenta, cyan, white.
  static constexpr int ANSI_HUE[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int code = (colour & 8 ? 90 : 30) + ANSI_HUE[colour & 7];
  char sequence[8] = {'\x1b', '[', static_cast<char>('0' + code / 10),
                      static_cast<char>('0' + code % 10), 'm'};
  writeConsoleText(std::string_view(sequence, 5));
}

void consoleWrite(std::string_view text) {
  writeConsoleText(text);
  honourBreak();
}

void consoleWriteLine(std::string_view text) {
  writeConsoleText(text);
  writeConsoleText(terminal >= 0 ? "\r\n" : "\n");
  honourBreak();
}

void writeStandardOutput(std::string_view text) {
  int error = writeAll(STDOUT_FILENO, text.data(), text.size());
  if (error == 0 && standardOutputClosed) error = EBADF;
  // A reader that went away (ranker --check | head -1) has all it wanted:
  // no failure, as for any filter of the shell's.
  if (error == EPIPE) error = 0;
  if (error != 0 && outputFailure == nullptr) {
    outputFailure = std::strerror(error);
  }
  // Asked only here, at a stop or an answer: a complete run pays nothing.
  if (consoleLineOpen && sharesConsole(STDOUT_FILENO)) noteLineEnd(text);
}

namespace {

// Standard error is the journal when JOURNAL_STREAM, which systemd sets for
// a service whose output it keeps, names its device and inode.
bool standardErrorIsTheJournal() {
  static const bool journal = [] {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    struct stat status;
    return stream != nullptr &&
           std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
           fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device &&
           status.st_ino == inode;
  }();
  return journal;
}

// The journal's priority of each line of ours, as sd-daemon's prefixes
// give it, so that journalctl -p warning finds them: "<4>" for a warning,
// "<3>" for every other line that names ranker (the stop's diagnostic, a
// refusal), except the notice of a wait. Other text is the console's.
std::string withJournalPriorities(std::string_view text) {
  std::string marked;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line =
        text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    if (line.starts_with("ranker: warning: ")) {
      marked += "<4>";
    } else if (line.starts_with("ranker: ") &&
               !line.starts_with("ranker: waiting for ")) {
      marked += "<3>";
    }
    marked += line;
    text.remove_prefix(line.size());
  }
  return marked;
}

}  // namespace

void writeStandardError(std::string_view text) {
  letLingeringHoldGo();
  bool errorSharesConsole = consoleLineOpen && sharesConsole(STDERR_FILENO);
  if (errorSharesConsole) {
    std::string_view lineEnd = terminal >= 0 ? "\r\n" : "\n";
    writeAll(STDERR_FILENO, lineEnd.data(), lineEnd.size());
  }
  if (standardErrorIsTheJournal()) {
    std::string marked = withJournalPriorities(text);
    writeAll(STDERR_FILENO, marked.data(), marked.size());
  } else {
    writeAll(STDERR_FILENO, text.data(), text.size());
  }
  if (errorSharesConsole) noteLineEnd(text);
}

const char* standardOutputFailure() { return outputFailure; }

void exitProcess(int status) {
  // A termination held meanwhile ends the process by its own signal.
  letLingeringHoldGo();
  restoreTerminal();
  std::exit(status);
}

// The usage speaks of this system's break keys, tools and manual.
const SystemUsage& SYSTEM_USAGE = POSIX_USAGE;
