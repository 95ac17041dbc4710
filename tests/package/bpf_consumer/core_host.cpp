// Runs the CO-RE object through the library: records from this process
// must arrive, carrying its tgid and its parent's, as read by CO-RE.
#include <movraebpf.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "consumer_event.h"

namespace {

unsigned g_nRecords = 0, g_nOwn = 0, g_nWrongParent = 0;

void OnSample(void*, int, void* pData, uint32_t nSize)
{
    ++g_nRecords;
    consumer_event ev;
    if (nSize < sizeof(ev)) {
        // A short record still counts in g_nRecords, but its fields are not read.
        return;
    }
    std::memcpy(&ev, pData, sizeof(ev));
    if (ev.tgid == static_cast<unsigned>(getpid())) {
        ++g_nOwn;
        // The comparison adds 0 or 1, so one mismatch is enough to make the exit status 1.
        g_nWrongParent += ev.parent_tgid != static_cast<unsigned>(getppid());
    }
}

void OnLost(void*, int, unsigned long long) {}

}  // namespace

int main()
{
    IEbpfInterfaceBase* pModule = EbpfGetModuleBase();
    if (!pModule->StartWork(CORE_OBJECT, OnSample, OnLost, 8)) {
        std::fprintf(stderr, "cannot start on %s\n", CORE_OBJECT);
        EbpfRemoveModule();
        return 1;
    }
    bool bOk = pModule->SetEventEnableByName("on_getpgid", true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ends at three own records, at a failed switch or poll, or after about 5 s. Each turn makes
    // its own event first, so the poll has something to deliver.
    while (bOk && g_nOwn < 3 && std::chrono::steady_clock::now() < deadline) {
        getpgid(0);
        bOk = pModule->EbpfEventPoll(100) >= 0;
    }
    pModule->StopWork();
    EbpfRemoveModule();
    std::printf("core records: %u, from this process: %u, wrong parent: %u\n", g_nRecords, g_nOwn,
                g_nWrongParent);
    // One own record suffices, though the loop tries for three: a slow run that got one or two
    // before the deadline still passes.
    return bOk && g_nOwn > 0 && g_nWrongParent == 0 ? 0 : 1;
}
