/*
 * Keeps the number of the first stop signal in a flag that the run reads between renames.
 * InstallStopHandlers has to be called before the run starts. The handler only writes the flag,
 * which stays set until ClearStopSignal.
 */
#include "stop_signal.h"

#include <signal.h>

#include <initializer_list>

namespace tesmar::cli {
namespace {

volatile sig_atomic_t gStopSignal = 0;

void NoteStop(int signal) {
  // A later signal does not replace the first one's number.
  if (gStopSignal == 0) gStopSignal = signal;
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = &NoteStop;
  sigemptyset(&action.sa_mask);
  // Interrupted writes are retried by the output itself.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int StopSignal() { return gStopSignal; }

void ClearStopSignal() { gStopSignal = 0; }

}  // namespace tesmar::cli
