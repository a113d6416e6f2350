// The signals that stop a run between two renames: SIGINT, SIGTERM and
// SIGHUP only note that they came, so that the rename in progress completes
// and the lines of every rename made are written. SIGPIPE is ignored: a
// closed output shows as a failed write instead.
#pragma once

namespace tesmar::cli {

void InstallStopHandlers();

// 0, or the number of the first stop signal that came.
int StopSignal();

// Forgets a signal that came (for tests that raise one).
void ClearStopSignal();

}  // namespace tesmar::cli
