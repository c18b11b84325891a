// The POSIX platform's errors: the one table from the system's errors to
// the program's codes (posix_errors.cc), and calls made again when a signal
// interrupts them. Private to src/platform; the rest of the program sees
// platform.h only.
#pragma once

#include <cerrno>

namespace posix {

// The program's code for a system error; the failure reason becomes the
// system's own text for it.
int mapSystemError(int systemError);

// A break that came meanwhile takes effect: "^C" and exit 255
// (posix_console.cc).
void honourBreak();

// A call that a signal interrupts (EINTR) is made again: on network and
// FUSE file systems even an open or a stat can be interrupted, and that is
// no failure of the file. An interruption by a break ends the run instead,
// as the break does wherever it is honoured: a share that never answers
// an open, and answers each interruption, would otherwise keep the run
// for ever. `beforeEachTry` runs first each time: a write that a break
// may end looks at the break there. close is the exception (closeFile),
// and so is the lock wait's flock, whose interruptions are the wait's own
// steps (lockWaiting). While a bulletin is written and cut, and on through
// a category's second bulletin opened ahead, its signals are held
// (posix_bulletin.cc), so no break interrupts a call there.
template <typename Call, typename BeforeEachTry>
auto resumed(Call call, BeforeEachTry beforeEachTry) {
  for (;;) {
    beforeEachTry();
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    honourBreak();
  }
}

template <typename Call>
auto resumed(Call call) {
  return resumed(call, [] {});
}

}  // namespace posix
