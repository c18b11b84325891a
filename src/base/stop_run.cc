#include "base/stop_run.h"

#include <string>

#include "platform/platform.h"

namespace {

void putDecimal3(int value, char* out) {
  out[0] = static_cast<char>('0' + value / 100 % 10);
  out[1] = static_cast<char>('0' + value / 10 % 10);
  out[2] = static_cast<char>('0' + value % 10);
}

void putHex4(std::uint16_t value, char* out) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    out[i] = DIGITS[value & 0xF];
    value = static_cast<std::uint16_t>(value >> 4);
  }
}

bool sameSite(FailureSite a, FailureSite b) {
  return a.segment == b.segment && a.offset == b.offset;
}

// An input that cannot be opened most often means the run was started in
// the wrong directory (a cron line without its cd): the diagnostic says
// where it looked, and when neither input is there, what to do.
void addWhereInputsWereLookedFor(std::string& diagnostic) {
  const char* directory = workingDirectoryPath();
  if (directory != nullptr) {
    diagnostic += " in ";
    diagnostic += directory;
  }
  if (!holdsName("RANKER.CFG") && !holdsName("USERFILE.DAT")) {
    diagnostic += " (run ranker in the board's ";
    diagnostic += SYSTEM_USAGE.directoryWord;
    diagnostic += ')';
  }
}

StopPrelude stopPrelude = nullptr;
void* stopPreludeContext = nullptr;

// The report line, "Runtime error 002 at 0001:0010.\r\n", into `out`,
// which holds REPORT_LENGTH bytes.
constexpr int REPORT_LENGTH = 33;
void formatRuntimeErrorReport(int code, FailureSite site, char* out) {
  // "Runtime error " CCC " at " SSSS ":" OOOO "." CR LF
  constexpr std::string_view PREFIX = "Runtime error ";
  std::size_t at = PREFIX.copy(out, PREFIX.size());
  putDecimal3(code, out + at);
  at += 3;
  at += std::string_view(" at ").copy(out + at, 4);
  putHex4(site.segment, out + at);
  at += 4;
  out[at++] = ':';
  putHex4(site.offset, out + at);
  at += 4;
  at += std::string_view(".\r\n").copy(out + at, 3);
}

}  // namespace

void setStopPrelude(StopPrelude prelude, void* context) {
  stopPrelude = prelude;
  stopPreludeContext = context;
}

void stopRun(int code, FailureSite site, const char* fileName,
             const char* reason) {
  if (stopPrelude != nullptr) {
    StopPrelude prelude = stopPrelude;
    stopPrelude = nullptr;  // said once, even if it stops again
    prelude(code, stopPreludeContext);
  }
  char report[REPORT_LENGTH];
  formatRuntimeErrorReport(code, site, report);
  writeStandardOutput(std::string_view(report, sizeof report));

  // Not part of the report on standard output, which hosts may parse: a
  // line the sysop can act on, naming the file and the cause.
  // A reason that names where a link led ("-> /srv/display/ZTIME.ANS:
  // ...") follows the name it was met through.
  std::string_view why = reason != nullptr ? reason : lastFailureReason();
  std::string diagnostic = "ranker: ";
  diagnostic += fileName;
  diagnostic += why.starts_with("-> ") ? " " : ": ";
  diagnostic += why;
  if (sameSite(site, SITE_CONFIG_OPEN) || sameSite(site, SITE_USER_FILE_OPEN)) {
    addWhereInputsWereLookedFor(diagnostic);
  }
  diagnostic += '\n';
  writeStandardError(diagnostic);
  exitProcess(code);
}
