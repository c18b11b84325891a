// ranker: ranks a bulletin board's users and writes its top-ten bulletins.
// Run it with no arguments in the board's directory.
#include <memory>

#include "platform/platform.h"
#include "platform/process_start.h"
#include "run/check.h"
#include "run/run.h"
#include "run/usage.h"

int main(int argc, char** argv) {
  // Before anything else: nothing the run was handed but its standard
  // streams stays open in it.
  closeInheritedDescriptors();
  // The command line is settled before any file or the console is touched:
  // asking for help, or mistyping an option, is safe even in a live
  // board's directory.
  CommandLine line = commandLineOf(argc, argv, SYSTEM_USAGE);
  Request request = line.request;
  if (request == Request::Refused) {
    exitProcess(refuseArgument(line.refused, line.refusal));
  }
  if (request == Request::Help || request == Request::Version) {
    exitProcess(answerInformationRequest(request));
  }
  // -C: every later name, and every message's directory, is the board's.
  if (line.directory != nullptr) {
    int error = enterBoardDirectory(line.directory);
    if (error != 0) exitProcess(error);
  }
  if (line.quiet) quietConsole();

  // The working areas, user-file buffer included, are too large for a
  // comfortable stack frame; they are made once, before the run starts.
  // Default-initialised: the fields get their initialisers, but the 524 KiB
  // read buffer is not cleared, since nothing is taken from it before a
  // read has filled it, and clearing it was a measurable part of a small
  // board's run.
  auto areas = std::make_unique_for_overwrite<WorkingAreas>();
  if (request == Request::Check) exitProcess(checkBoard(*areas));
  exitProcess(runRanker(*areas));
}
