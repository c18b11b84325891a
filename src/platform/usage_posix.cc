// What the usage says on POSIX systems: the manual page, and the signals
// that break a run besides the interrupt key.
#include "platform/platform.h"

const SystemUsage SYSTEM_USAGE = {
    .helpSwitch = nullptr,
    .breakKeys = "Ctrl-C, SIGTERM, SIGHUP",
    .guide = "ranker(1)",
};
