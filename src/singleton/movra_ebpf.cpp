#include "singleton/movra_ebpf.h"

#include "singleton/kernel_version.h"

#include <bpf/libbpf.h>

#include <cstdio>
#include <sys/utsname.h>

// Every member of the base, whether or not this library calls it, so that
// the exported set does not depend on what the optimiser inlined.
template class CSingleton<CMovraEbpf>;

CMovraEbpf::CMovraEbpf() : m_bIsWork(false), m_uKernelVersion(0)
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

void CMovraEbpf::DestroyLink(const LinkId& id, bpf_link* pLink)
{
    std::printf("on disable prog:%s\n", id.Key().c_str());
    bpf_link__destroy(pLink);
}

CMovraEbpf::LinkMap::iterator CMovraEbpf::Detach(LinkMap::iterator it)
{
    DestroyLink(it->first, it->second);
    return m_mapLinks.erase(it);
}
