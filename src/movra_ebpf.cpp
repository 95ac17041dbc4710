#include "movra_ebpf.h"

#include "kernel_version.h"

#include <sys/utsname.h>

CMovraEbpf::CMovraEbpf()
    : m_bIsWork(false), m_uKernelVersion(0), m_pObj(nullptr), m_pPerfBuffer(nullptr)
{
    m_uKernelVersion = get_kernel_version();
}

CMovraEbpf::~CMovraEbpf() {}

bool CMovraEbpf::IsWork()
{
    return m_bIsWork;
}

uint32_t CMovraEbpf::get_kernel_version()
{
    struct utsname uts;
    if (uname(&uts) != 0) {
        return 0;
    }
    return ParseKernelRelease(uts.release);
}
