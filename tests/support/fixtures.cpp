#include "fixtures.h"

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
        syscall(SYS_getpgid, static_cast<long>(ullTag));
    }
}

void FireGetsid(int n, uint64_t ullTag)
{
    for (int i = 0; i < n; ++i) {
        syscall(SYS_getsid, static_cast<long>(ullTag));
    }
}

void Drain(IEbpfInterfaceBase* pModule)
{
    while (pModule->EbpfEventPoll(50) > 0) {
    }
}

void ResetModule()
{
    OutputCapture quiet;
    IEbpfInterfaceBase* pModule = EbpfGetModuleBase();
    pModule->StopWork();
    EbpfRemoveModule();
}

}  // namespace movra_test
