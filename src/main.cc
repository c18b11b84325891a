// ranker: ranks a bulletin board's users and writes its top-ten bulletins.
// Run it with no arguments in the board's directory.
#include <memory>

#include "platform/platform.h"
#include "run/check.h"
#include "run/run.h"
#include "run/usage.h"

int main(int argc, char** argv) {
  // --help and --version are answered before any file or the console is
  // touched, so asking is always safe, even in a live board's directory.
  if (answerInformationRequest(argc, argv)) exitProcess(0);

  // The working areas, user-file buffer included, are too large for a
  // comfortable stack frame; they are made once, before the run starts.
  // Default-initialised: the fields get their initialisers, but the 524 KiB
  // read buffer is not cleared, since nothing is taken from it before a
  // read has filled it, and clearing it was a measurable part of a small
  // board's run.
  auto areas = std::make_unique_for_overwrite<WorkingAreas>();
  if (isCheckRequest(argc, argv)) exitProcess(checkBoard(*areas));
  exitProcess(runRanker(*areas));
}
