// The run's first step, before anything else, even the command line: what
// the run was started with and must not keep. Kept apart from platform.h,
// since only main() calls it.
#pragma once

// Closes every descriptor above standard error that the run was handed: a
// file or a socket of its host's, open where the confinement cannot reach
// it, is of no use to a run and would be one more way out for a bug.
// Standard input, output and error stay, open or closed as they were.
void closeInheritedDescriptors();
