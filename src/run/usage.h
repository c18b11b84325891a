// What the program takes on its command line, and what it says about
// itself when asked.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

// What the arguments ask for. Every argument must be one of the options;
// one that is not refuses the whole command line, so that a mistyped
// option never starts the job.
enum class Request { Run, Check, Help, Version, Refused };

// The request of the command line. --help and --version win over --check,
// the first of them over the other; no arguments is a run. Refused names
// the first argument that is not an option in `*refused`.
// `usage` is the system's (SYSTEM_USAGE): whether it takes the slash forms.
Request requestOf(int argc, const char* const* argv, const SystemUsage& usage,
                  const char** refused);

// The whole command line: the request and the settings that go with it.
// -q (--quiet, /q where the slash forms are taken) leaves the console
// silent; -C DIR (--directory=DIR, --directory DIR) has the run go to
// DIR first. Refused names the argument in `refused`, and `refusal` says
// why when it is an option after all ("needs the board's directory after
// it"); nullptr for one that is not.
struct CommandLine {
  Request request = Request::Run;
  bool quiet = false;
  const char* directory = nullptr;
  const char* refused = nullptr;
  const char* refusal = nullptr;
};

CommandLine commandLineOf(int argc, const char* const* argv,
                          const SystemUsage& usage);

// The text --help shows, in the words of `usage`.
std::string usageText(const SystemUsage& usage);

// Writes the usage (--help) or the version (--version) to standard output.
// Returns the exit status: 0, or WRITE_FAILED_STATUS with a diagnostic on
// standard error when standard output did not take the text.
int answerInformationRequest(Request request);

// --check as the sysop types it here: "/check" where the system takes the
// slash forms, else "--check".
std::string_view checkOptionName();

// Says on standard error that `argument` is not an option (or, given,
// `why` it is refused) and how to see the options. Returns USAGE_STATUS.
int refuseArgument(const char* argument, const char* why = nullptr);

// Exit statuses of their own, beside the run's error codes: no run ends
// with either on POSIX (sysexits.h's EX_USAGE and EX_IOERR).
constexpr int USAGE_STATUS = 64;
constexpr int WRITE_FAILED_STATUS = 74;

// After an answer or ranker --check's report: when standard output did not
// take everything, says so on standard error and returns true.
bool reportFailedStandardOutput();
