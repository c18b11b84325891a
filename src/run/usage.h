// What the program says about itself when asked on the command line.
#pragma once

// True when the arguments ask for the usage or the version, which has then
// been written to standard output; the caller exits with status 0. Any other
// argument but --check (run/check.h) is ignored.
bool answerInformationRequest(int argc, const char* const* argv);
