// Ctrl-C and termination: the first signal asks the scan to stop cleanly (the progress callback
// cancels it); a second one removes the unfinished file and ends the process at once.
#pragma once

namespace kscan {

void installInterruptHandlers();
bool interrupted();
void clearInterrupt();  // for tests

// The unfinished file the second signal removes; null when there is none.
void setUnfinishedFile(const char* path);

}  // namespace kscan
