// The built ranker on a pseudo-terminal, and the 80 x 25 screen a terminal
// emulator (libvterm) makes of everything the program sends to it: the
// operator's view of a run, for the console tests.
//
// Failures of the test's own setup end the test process with a message.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLUMNS = 80;

// Waits for the child to reach a state: generous, since a loaded machine
// may be slow, and never the thing a test asserts on.
constexpr std::chrono::seconds STATE_TIMEOUT{120};

[[noreturn]] inline void setupFailure(const char* what) {
  std::perror(what);
  std::abort();
}

class TerminalSession {
 public:
  struct Options {
    bool utf8Locale = true;
    // When set, the locale named in LANG and LC_ALL in place of
    // utf8Locale's, or, empty, no locale at all (su - sets no LANG).
    std::optional<std::string> locale = std::nullopt;
    // When set, the program's standard output goes to this file instead
    // of the terminal.
    std::filesystem::path standardOutput;
    // When set, the program runs as a background job of the terminal, as
    // after `ranker &` in a shell, and the terminal stops background jobs
    // that write to it (stty tostop).
    bool backgroundJob = false;
    // The program to start; the ranker unless a test probes the session.
    std::string program = RANKER_PATH;
    // The terminal type the program is told (TERM), and NO_COLOR, set to
    // this value when it is given.
    std::string terminalType = "xterm";
    std::optional<std::string> noColour = std::nullopt;
  };

  // The exit status of a background job the terminal stopped.
  static constexpr int STOPPED_BY_TERMINAL = 222;

  // Starts the ranker in `directory` on a new pseudo-terminal.
  TerminalSession(const std::filesystem::path& directory, Options options)
      : terminal_(vterm_new(SCREEN_ROWS, SCREEN_COLUMNS)) {
    vterm_set_utf8(terminal_, 1);
    screen_ = vterm_obtain_screen(terminal_);
    vterm_screen_reset(screen_, 1);

    // Everything the child needs is made before the fork.
    ChildLaunch launch = programLaunch(directory, options);
    int output = -1;
    if (!options.standardOutput.empty()) {
      output = open(options.standardOutput.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (output < 0) setupFailure("open the standard output file");
      launch.standardOutput = output;
    }

    winsize size{};
    size.ws_row = SCREEN_ROWS;
    size.ws_col = SCREEN_COLUMNS;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) setupFailure("forkpty");
    if (pid_ == 0) {
      // The terminal, already made the child's standard input, output and
      // error, and nothing else of the test's.
      if (options.backgroundJob) runAsBackgroundJob();
      execChild(launch);
    }
    if (output >= 0) close(output);
  }

  ~TerminalSession() {
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    vterm_free(terminal_);
  }

  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  pid_t pid() const { return pid_; }

  // Every byte the program sent to the terminal, in order.
  const std::string& transcript() const { return transcript_; }

  // Reads what the program writes until `ready` holds; false when the
  // program closed the terminal or the wait timed out first.
  bool readUntil(const std::function<bool()>& ready) {
    auto deadline = std::chrono::steady_clock::now() + STATE_TIMEOUT;
    while (!ready()) {
      if (closed_ || std::chrono::steady_clock::now() > deadline) return false;
      readOnce(10);
    }
    return true;
  }

  bool readUntilScreenShows(const std::string& text) {
    return readUntil(
        [&] { return screenText().find(text) != std::string::npos; });
  }

  // Reads to the end of the output, then reaps the program: its exit
  // status, or 128 + the signal that killed it.
  int waitForExit() {
    readUntil([] { return false; });
    int status = waitForChild(pid_);
    if (status < 0) setupFailure("waitpid");
    reaped_ = true;
    return status;
  }

  // A key as the operator types it.
  void type(char key) {
    if (write(master_, &key, 1) != 1) setupFailure("write to terminal");
  }

  // Stops the terminal's output as an XOFF (Ctrl-S) does. A typed XOFF
  // reaches the terminal's line discipline some time after it is typed;
  // this stops it before returning, so the program's next write waits.
  void stopOutput() {
    int terminal = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || tcflow(terminal, TCOOFF) != 0) setupFailure("tcflow");
    close(terminal);
  }

  // True while the program holds a file of this name open for writing
  // (write-only or read-write): a state only the program's own open makes,
  // whatever else names the file.
  bool holdsOpenForWriting(const std::string& name) const {
    std::error_code error;
    std::string process = "/proc/" + std::to_string(pid_);
    for (const auto& entry :
         std::filesystem::directory_iterator(process + "/fd", error)) {
      std::filesystem::path target =
          std::filesystem::read_symlink(entry, error);
      if (error || target.filename() != name) continue;
      std::string fd = entry.path().filename().string();
      if (isOpenForWriting(process + "/fdinfo/" + fd)) return true;
    }
    return false;
  }

  // True while the program waits in a write call, as /proc/PID/syscall
  // shows it.
  bool waitsInAWrite() const {
    std::FILE* file = std::fopen(
        ("/proc/" + std::to_string(pid_) + "/syscall").c_str(), "re");
    if (file == nullptr) return false;
    long call = -1;
    bool found = std::fscanf(file, "%ld", &call) == 1;
    std::fclose(file);
    return found && call == SYS_write;
  }

  // The character in a cell, 0 for a cell never written.
  char32_t character(int row, int column) const {
    return cell(row, column).chars[0];
  }

  // The foreground colour of a cell as an index into the terminal's
  // palette, or -1 for the terminal's default colour.
  int colour(int row, int column) const {
    VTermScreenCell c = cell(row, column);
    if (!VTERM_COLOR_IS_INDEXED(&c.fg)) return -1;
    return c.fg.indexed.idx;
  }

  // A row as UTF-8 text, without its trailing blanks.
  std::string row(int r) const {
    std::string text;
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
      appendUtf8(text, character(r, column));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // The whole screen, one row a line.
  std::string screenText() const {
    std::string text;
    for (int r = 0; r < SCREEN_ROWS; ++r) text += row(r) + "\n";
    return text;
  }

 private:
  // In the forked child, which leads the terminal's foreground job: sets
  // tostop, then plays the shell, returning in a new job in the background
  // that goes on to exec the program, and exiting with its status; or with
  // STOPPED_BY_TERMINAL, after killing it, if the terminal stops it.
  static void runAsBackgroundJob() {
    termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) != 0) _exit(126);
    modes.c_lflag |= TOSTOP;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) _exit(126);
    pid_t job = fork();
    if (job < 0) _exit(126);
    if (job == 0) {
      if (setpgid(0, 0) != 0) _exit(126);
      return;
    }
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) _exit(126);
    if (WIFSTOPPED(status)) {
      kill(job, SIGKILL);
      _exit(STOPPED_BY_TERMINAL);
    }
    _exit(shellStatusOfWait(status));
  }

  // The program in `directory`, in the locale the options ask for and with
  // the terminal type the emulator understands.
  static ChildLaunch programLaunch(const std::filesystem::path& directory,
                                   const Options& options) {
    std::string locale =
        options.locale.value_or(options.utf8Locale ? "C.UTF-8" : "C");
    std::vector<std::string> added = {"TERM=" + options.terminalType};
    if (!locale.empty()) {
      added.push_back("LANG=" + locale);
      added.push_back("LC_ALL=" + locale);
    }
    if (options.noColour) added.push_back("NO_COLOR=" + *options.noColour);
    ChildLaunch launch(
        options.program, {options.program},
        inheritedEnvironment({"LANG=", "LC_", "TERM=", "NO_COLOR="}, added));
    launch.directory = directory.string();
    return launch;
  }

  // The access mode in a /proc fdinfo file ("flags:\t0100002", octal).
  static bool isOpenForWriting(const std::string& fdinfo) {
    std::FILE* file = std::fopen(fdinfo.c_str(), "re");
    if (file == nullptr) return false;  // closed since it was listed
    unsigned flags = 0;
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
      found = std::sscanf(line, "flags: %o", &flags) == 1;
    }
    std::fclose(file);
    unsigned mode = flags & O_ACCMODE;
    return found && (mode == O_WRONLY || mode == O_RDWR);
  }

  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
    return c;
  }

  static void appendUtf8(std::string& text, char32_t c) {
    if (c == 0) c = ' ';
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  void readOnce(int waitMilliseconds) {
    pollfd watch{master_, POLLIN, 0};
    if (poll(&watch, 1, waitMilliseconds) <= 0) return;
    char buffer[4096];
    ssize_t count = read(master_, buffer, sizeof buffer);
    if (count <= 0) {
      // EIO once the program and everything it started have closed the
      // terminal's other side.
      if (count == 0 || errno != EINTR) closed_ = true;
      return;
    }
    transcript_.append(buffer, static_cast<std::size_t>(count));
    vterm_input_write(terminal_, buffer, static_cast<std::size_t>(count));
  }

  VTerm* terminal_;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  pid_t pid_ = -1;
  bool closed_ = false;
  bool reaped_ = false;
  std::string transcript_;
};
