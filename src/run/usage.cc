#include "run/usage.h"

#include <string>
#include <string_view>

#include "platform/platform.h"

#ifndef RANKER_VERSION
#error "RANKER_VERSION must be defined by the build (CMakeLists.txt)"
#endif

namespace {

constexpr std::string_view VERSION_TEXT = "ranker " RANKER_VERSION "\n";

// Short enough for one screen; the guide the system names (the manual page,
// README.txt) has the rest. What differs between systems comes from the
// platform's SYSTEM_USAGE.
constexpr std::string_view USAGE_DESCRIPTION =
    "\n"
    "Ranks the users of a ZARN bulletin board in nine categories and writes\n"
    "a colour (.ANS) and a plain (.TXT) top-ten bulletin for each:\n"
    "ZTIME, ZUPF, ZUPK, ZDNF, ZDNK, ZPOSTS, ZCREDITS, ZCAllS and ZTUSER.\n"
    "\n"
    "Run it with no arguments in the board's directory. It reads RANKER.CFG\n"
    "(board name, upper and lower level bound) and USERFILE.DAT from the\n"
    "working directory, and creates or replaces the eighteen bulletins there.\n"
    "It never writes RANKER.CFG or USERFILE.DAT. If the bulletins come out\n"
    "empty, run ranker --check.\n"
    "\n";

constexpr std::string_view USAGE_EXIT_STATUS =
    "\n"
    "Exit status: 0 when every bulletin was written; otherwise the error code\n"
    "of the report \"Runtime error CCC at SSSS:OOOO.\" on standard output:\n"
    "2 file not found, 5 access denied, 100 partial user record, 101 disk\n"
    "full, 106 bad number in RANKER.CFG, 150 and up device errors (see\n";

// One option of the list, its name padded to the column of the texts.
void addOption(std::string& text, std::string_view name,
               std::string_view what) {
  constexpr std::size_t NAME_COLUMN_WIDTH = 11;
  text += "  ";
  text += name;
  text.append(NAME_COLUMN_WIDTH - name.size(), ' ');
  text += what;
  text += '\n';
}

std::string usageText(const SystemUsage& system) {
  std::string text = "Usage: ranker [--check | --help | ";
  if (system.helpSwitch != nullptr) {
    text += system.helpSwitch;
    text += " | ";
  }
  text += "--version]\n";
  text += USAGE_DESCRIPTION;
  addOption(text, "--check", "read both files as a run would, write nothing,");
  addOption(text, "", "report what a run would do; the status is the run's");
  addOption(text, "--help", "show this text and exit");
  if (system.helpSwitch != nullptr) {
    addOption(text, system.helpSwitch, "the same");
  }
  addOption(text, "--version", "show the version and exit");
  text += USAGE_EXIT_STATUS;
  text += system.guide;
  text += "); 255 after a break (";
  text += system.breakKeys;
  text += ").\n";
  return text;
}

bool isArgument(const char* argument, std::string_view wanted) {
  return argument != nullptr && std::string_view(argument) == wanted;
}

bool isHelpRequest(const char* argument) {
  return isArgument(argument, "--help") ||
         (SYSTEM_USAGE.helpSwitch != nullptr &&
          isArgument(argument, SYSTEM_USAGE.helpSwitch));
}

}  // namespace

bool answerInformationRequest(int argc, const char* const* argv) {
  // The first request wins; anything else on the line is ignored, as the
  // program has always done with arguments.
  for (int i = 1; i < argc; ++i) {
    if (isHelpRequest(argv[i])) {
      writeStandardOutput(usageText(SYSTEM_USAGE));
      return true;
    }
    if (isArgument(argv[i], "--version")) {
      writeStandardOutput(VERSION_TEXT);
      return true;
    }
  }
  return false;
}
