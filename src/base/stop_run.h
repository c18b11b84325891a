// The failure stop shared by every part of the run.
//
// Every file operation is tested at once; the first failure calls stopRun,
// which reports it and ends the process with the code as exit status.
// Nothing is retried and nothing is cleaned up.
#pragma once

#include <cstdint>

// Where a failure was detected, shown in the report as SSSS:OOOO. Each test
// of an outcome has its own fixed value, so a report names the exact step.
struct FailureSite {
  std::uint16_t segment;
  std::uint16_t offset;
};

constexpr FailureSite SITE_CONFIG_OPEN{0x0001, 0x0010};
constexpr FailureSite SITE_CONFIG_READ{0x0001, 0x0020};
constexpr FailureSite SITE_CONFIG_UPPER_BOUND{0x0001, 0x0030};
constexpr FailureSite SITE_CONFIG_LOWER_BOUND{0x0001, 0x0038};
constexpr FailureSite SITE_CONFIG_CLOSE{0x0001, 0x0040};
constexpr FailureSite SITE_USER_FILE_OPEN{0x0002, 0x0010};
constexpr FailureSite SITE_USER_FILE_SIZE{0x0002, 0x0018};
constexpr FailureSite SITE_USER_FILE_READ{0x0002, 0x0020};
constexpr FailureSite SITE_USER_FILE_SHORT{0x0002, 0x0028};
constexpr FailureSite SITE_USER_FILE_CLOSE{0x0002, 0x0030};
constexpr FailureSite SITE_COLOUR_BULLETIN_CREATE{0x0003, 0x0010};
constexpr FailureSite SITE_COLOUR_BULLETIN_WRITE{0x0003, 0x0018};
constexpr FailureSite SITE_COLOUR_BULLETIN_CLOSE{0x0003, 0x0020};
constexpr FailureSite SITE_PLAIN_BULLETIN_CREATE{0x0003, 0x0030};
constexpr FailureSite SITE_PLAIN_BULLETIN_WRITE{0x0003, 0x0038};
constexpr FailureSite SITE_PLAIN_BULLETIN_CLOSE{0x0003, 0x0040};

// Writes "Runtime error CCC at SSSS:OOOO." and CR LF to standard output, a
// line naming the file and the reason to standard error, and exits with
// `code`. `reason` defaults to the platform's account of the last failure.
// When an input cannot be opened, the line also names the working
// directory, and says to run ranker in the board's directory when that
// holds neither input.
[[noreturn]] void stopRun(int code, FailureSite site, const char* fileName,
                          const char* reason = nullptr);

// Called first by stopRun, when set, with the code and `context`: ranker
// --check says there what it found before the stop, and the stop then
// reports and ends as a run's would. A run sets none.
using StopPrelude = void (*)(int code, void* context);
void setStopPrelude(StopPrelude prelude, void* context);
