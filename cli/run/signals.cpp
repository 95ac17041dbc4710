/*
 * Records SIGINT or SIGTERM in a flag for the run to test.
 */
#include "run/signals.h"

#include <csignal>

namespace movra_cli {
namespace {

// 0 for none, otherwise the last signal's number.
volatile sig_atomic_t g_nStopSignal = 0;

void OnStopSignal(int nSig)
{
    g_nStopSignal = nSig;
}

}  // namespace

void InstallStopSignals()
{
    g_nStopSignal = 0;
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;  // no SA_RESTART: the poll returns at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a closed pipe then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
}

int StopSignal()
{
    return g_nStopSignal;
}

}  // namespace movra_cli
