// A minimal host for libmovraebpf: copy it to start your own.
//
//   movraebpf-example OBJECT PROGRAM [SECONDS [MAP]]
//
// Loads OBJECT, switches PROGRAM on at the attach point its section names,
// and prints how many records arrived in SECONDS (default 5; Ctrl-C stops
// early).  With MAP, it first writes key 0 of that map (u32 key, u64 value)
// with its own pid, the way a host passes settings to its programs.  It
// exits 0 only when records arrived.  Needs root, or CAP_BPF + CAP_PERFMON.
#include <movraebpf.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_bStop = 0;
uint64_t g_ullRecords = 0;
uint64_t g_ullLost = 0;

// Both callbacks run on the thread that calls EbpfEventPoll(), inside that
// call, with a null context.  The record belongs to libbpf and is valid only
// until the callback returns: copy what you keep.
void OnSample(void* /*pCtx*/, int /*nCpu*/, void* /*pData*/, uint32_t /*nSize*/)
{
    ++g_ullRecords;
}

void OnLost(void* /*pCtx*/, int /*nCpu*/, unsigned long long ullCount)
{
    g_ullLost += ullCount;
}

// A signal only raises the flag: the library is not async-signal-safe, and
// StopWork() must never run while a poll is in progress.
void OnSignal(int)
{
    g_bStop = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s OBJECT PROGRAM [SECONDS [MAP]]\n", argv[0]);
        return 2;
    }
    const std::string strObject = argv[1], strProgram = argv[2];
    const int nSeconds = argc > 3 ? std::atoi(argv[3]) : 5;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    // The one instance of the process; the library owns it, never delete it.
    IEbpfInterfaceBase* pModule = EbpfGetModuleBase();

    // The callbacks must stay valid until StopWork() returns.  8 pages of
    // perf buffer per CPU (a power of two).
    if (!pModule->StartWork(strObject, OnSample, OnLost, 8)) {
        std::fprintf(stderr, "cannot start on %s\n", strObject.c_str());
        EbpfRemoveModule();
        return 1;
    }
    bool bOk = pModule->SetEventEnableByName(strProgram, true);
    if (bOk && argc > 4) {
        // Key and value are borrowed for the call only.
        const uint32_t nKey = 0;
        const uint64_t ullValue = static_cast<uint64_t>(getpid());
        bOk = pModule->UpdateMapValue(argv[4], &nKey, &ullValue, 0 /* BPF_ANY */);
    }

    // One thread drives the instance: poll, check the flag, repeat.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    int nRet = 0;
    while (bOk && !g_bStop && std::chrono::steady_clock::now() < deadline) {
        // When idle, make a little traffic of our own, so that a getpgid
        // tracepoint (as in the test object) has something to report.  A
        // real host watches other processes and drops this.
        if (nRet == 0) {
            getpgid(0);
        }
        nRet = pModule->EbpfEventPoll(100);  // callbacks run in here
        if (nRet < 0 && !g_bStop) {
            std::fprintf(stderr, "poll failed: %d\n", nRet);
            bOk = false;
        }
    }

    // Detaches every program, frees the buffer, closes the object.  Then
    // destroy the instance; the pointer dangles afterwards.
    pModule->StopWork();
    EbpfRemoveModule();

    std::printf("received %llu records, %llu lost\n", static_cast<unsigned long long>(g_ullRecords),
                static_cast<unsigned long long>(g_ullLost));
    return bOk && g_ullRecords > 0 ? 0 : 1;
}
