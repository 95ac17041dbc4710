/*
 * Builds fixture paths, fires tagged system calls for the probes to record, and polls or tears
 * down the library's module between tests.
 */
#include "fixtures.h"

#include "event_sink.h"
#include "output_capture.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace movra_test {

std::string FixturePath(const std::string& strName)
{
    return std::string(MOVRA_FIXTURE_DIR) + "/" + strName + ".bpf.o";
}

void FireGetpgid(int n, uint64_t ullTag)
{
    for (int i = 0; i < n; ++i) {
        // The raw call passes the tag as a long, where getpgid() would cut it to the width of
        // pid_t.
        syscall(SYS_getpgid, static_cast<long>(ullTag));
    }
}

void FireGetsid(int n, uint64_t ullTag)
{
    for (int i = 0; i < n; ++i) {
        syscall(SYS_getsid, static_cast<long>(ullTag));
    }
}

bool Drain(IEbpfInterfaceBase* pModule)
{
    return PollUntilQuiet([pModule](int nMs) { return pModule->EbpfEventPoll(nMs); });
}

void ResetModule()
{
    OutputCapture quiet;
    IEbpfInterfaceBase* pModule = EbpfGetModuleBase();
    pModule->StopWork();
    EbpfRemoveModule();
}

}  // namespace movra_test
