// What the usage says on POSIX systems: the manual page, the signals that
// break a run besides the interrupt key, and the tools that give a file CR
// LF line ends.
#include "platform/platform.h"

const SystemUsage POSIX_USAGE = {
    .slashOptions = false,
    .helpSwitch = nullptr,
    .directoryWord = "directory",
    .lineEndFix = "sed -i 's/$/\\r/' RANKER.CFG, or unix2dos RANKER.CFG",
    .breakKeys = "Ctrl-C",
    .statusWord = "Exit status",
    .guide = "ranker(1)",
};
