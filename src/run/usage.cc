#include "run/usage.h"

#include <string_view>

#include "platform/platform.h"

#ifndef RANKER_VERSION
#error "RANKER_VERSION must be defined by the build (cmake/packaging.cmake)"
#endif

namespace {

constexpr std::string_view VERSION_TEXT = "ranker " RANKER_VERSION "\n";

// Short enough for one screen; the manual page ranker(1) has the rest.
constexpr std::string_view USAGE_TEXT =
    "Usage: ranker [--help | --version]\n"
    "\n"
    "Ranks the users of a ZARN bulletin board in nine categories and writes\n"
    "a colour (.ANS) and a plain (.TXT) top-ten bulletin for each:\n"
    "ZTIME, ZUPF, ZUPK, ZDNF, ZDNK, ZPOSTS, ZCREDITS, ZCAllS and ZTUSER.\n"
    "\n"
    "Run it with no arguments in the board's directory. It reads RANKER.CFG\n"
    "(board name, upper and lower level bound) and USERFILE.DAT from the\n"
    "working directory, and creates or replaces the eighteen bulletins there.\n"
    "It never writes RANKER.CFG or USERFILE.DAT.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when every bulletin was written; otherwise the error code\n"
    "of the report \"Runtime error CCC at SSSS:OOOO.\" on standard output:\n"
    "2 file not found, 5 access denied, 100 partial user record, 101 disk\n"
    "full, 106 bad number in RANKER.CFG, 150 and up device errors (see\n"
    "ranker(1)); 255 after a break (Ctrl-C, SIGTERM, SIGHUP).\n";

bool isArgument(const char* argument, std::string_view wanted) {
  return argument != nullptr && std::string_view(argument) == wanted;
}

}  // namespace

bool answerInformationRequest(int argc, const char* const* argv) {
  // The first request wins; anything else on the line is ignored, as the
  // program has always done with arguments.
  for (int i = 1; i < argc; ++i) {
    if (isArgument(argv[i], "--help")) {
      writeStandardOutput(USAGE_TEXT);
      return true;
    }
    if (isArgument(argv[i], "--version")) {
      writeStandardOutput(VERSION_TEXT);
      return true;
    }
  }
  return false;
}
