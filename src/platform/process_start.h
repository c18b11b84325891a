// The run's first step, before anything else, even the command line: what
// the run was started with and must not keep. Kept apart from platform.h,
// since only main() calls it.
#pragma once

// Closes every descriptor above standard error that the run was handed: a
// file or a socket of its host's, open where the confinement cannot reach
// it, is of no use to a run and would be one more way out for a bug. One
// that holds a lock stays: the caller's lock (flock(1)'s `9>file`) must
// last the whole run, and closing the run's copy would drop it. Standard
// input, output and error stay, open or closed as they were.
void closeInheritedDescriptors();
