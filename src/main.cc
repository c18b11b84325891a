// ranker: ranks a bulletin board's users and writes its top-ten bulletins.
// Run it with no arguments in the board's directory.
#include <memory>

#include "platform/platform.h"
#include "run/run.h"
#include "run/usage.h"

int main(int argc, char** argv) {
  // --help and --version are answered before any file or the console is
  // touched, so asking is always safe, even in a live board's directory.
  if (answerInformationRequest(argc, argv)) exitProcess(0);

  // The working areas, user-file buffer included, are too large for a
  // comfortable stack frame; they are made once, before the run starts.
  auto areas = std::make_unique<WorkingAreas>();
  exitProcess(runRanker(*areas));
}
