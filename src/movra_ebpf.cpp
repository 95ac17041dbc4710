#include "movra_ebpf.h"

#include "kernel_version.h"

#include <bpf/libbpf.h>

#include <cstdio>
#include <memory>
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

void CMovraEbpf::DestroyLink(const std::string& strKey, bpf_link* pLink)
{
    std::printf("on disable prog:%s\n", strKey.c_str());
    bpf_link__destroy(pLink);
}

CMovraEbpf::LinkMap::iterator CMovraEbpf::Detach(LinkMap::iterator it)
{
    DestroyLink(it->first, it->second);
    return m_mapLinks.erase(it);
}

bpf_program* CMovraEbpf::FindProgram(const std::string& strProgName) const
{
    if (strProgName.find('\0') != std::string::npos) {
        return nullptr;
    }
    bpf_program* pProg = bpf_object__find_program_by_name(m_pObj, strProgName.c_str());
    return (pProg == nullptr || libbpf_get_error(pProg) != 0) ? nullptr : pProg;
}

void CMovraEbpf::Register(const std::string& strKey, bpf_link* pLink)
{
    std::unique_ptr<bpf_link, int (*)(bpf_link*)> pOwned(pLink, bpf_link__destroy);
    m_mapLinks.emplace(strKey, pLink);
    pOwned.release();
}
