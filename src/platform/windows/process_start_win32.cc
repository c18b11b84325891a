// The run's first step on Windows (process_start.h): nothing to close. A
// Windows process holds only the handles its parent marked inheritable and
// chose to pass, the console's among them, and they are not numbered in a
// range a process could close; the job the run joins allows no child that
// could be handed them again.
#include "platform/process_start.h"

void closeInheritedDescriptors() {}
