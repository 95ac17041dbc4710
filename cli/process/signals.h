// How a run is stopped from outside: SIGINT and SIGTERM end the poll loop,
// and a closed output pipe is an error on write, not a signal.
#ifndef MOVRA_CLI_SIGNALS_H
#define MOVRA_CLI_SIGNALS_H

namespace movra_cli {

void InstallStopSignals();
// The signal that asked to stop, or 0.
int StopSignal();
// How many stop signals have come: a second one means "now".
unsigned StopSignalCount();
// Sent to a thread to end a write that waits for a reader; it stops nothing.
int WakeSignal();
void InstallWakeSignal();

}  // namespace movra_cli

#endif
