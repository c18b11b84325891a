// What the usage says on Windows: "/?" asks for it as for any Windows tool,
// the two break keys are the console's, and README.txt beside ranker.exe in
// the ZIP has the rest.
#include "platform/platform.h"

const SystemUsage SYSTEM_USAGE = {
    .helpSwitch = "/?",
    .breakKeys = "Ctrl-C, Ctrl-Break",
    .guide = "README.txt",
};
