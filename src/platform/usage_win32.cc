// What the usage says on Windows: the options in their slash forms as for
// any Windows tool, "/?" among them, folders, Notepad for the line ends,
// the console's two break keys, and README.txt beside ranker.exe in the
// ZIP for the rest.
#include "platform/platform.h"

const SystemUsage WINDOWS_USAGE = {
    .slashOptions = true,
    .helpSwitch = "/?",
    .directoryWord = "folder",
    .lineEndFix =
        "save it again with Windows (CR LF) line ends, for example from "
        "Notepad",
    .breakKeys = "Ctrl-C, Ctrl-Break",
    .statusWord = "Errorlevel",
    .guide = "README.txt",
};
