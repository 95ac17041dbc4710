#include "process/signals.h"

#include <atomic>
#include <csignal>

namespace movra_cli {
namespace {

// Atomic, not only volatile: a stop sent to the process may land on the
// writer thread.
std::atomic<int> g_nStopSignal{0};
std::atomic<unsigned> g_uStopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
static_assert(std::atomic<unsigned>::is_always_lock_free, "used from a signal handler");

void OnStopSignal(int nSig)
{
    g_nStopSignal.store(nSig, std::memory_order_relaxed);
    g_uStopSignals.fetch_add(1, std::memory_order_relaxed);
}

// Its only work is to end the system call it lands in.
void OnWakeSignal(int) {}

}  // namespace

void InstallStopSignals()
{
    g_nStopSignal.store(0, std::memory_order_relaxed);
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;  // no SA_RESTART: the poll returns at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // A closed pipe and a file size limit are write errors to report, not
    // deaths without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void InstallWakeSignal()
{
    struct sigaction sa = {};
    sa.sa_handler = OnWakeSignal;  // no SA_RESTART, or the write would go on waiting
    sigemptyset(&sa.sa_mask);
    sigaction(WakeSignal(), &sa, nullptr);
}

int WakeSignal()
{
    return SIGURG;  // ignored by default: harmless wherever no handler waits
}

unsigned StopSignalCount()
{
    return g_uStopSignals.load(std::memory_order_relaxed);
}

int StopSignal()
{
    return g_nStopSignal.load(std::memory_order_relaxed);
}

}  // namespace movra_cli
