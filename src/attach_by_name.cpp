#include "movra_ebpf.h"

#include <bpf/libbpf.h>

#include <cstdio>

bool CMovraEbpf::SetEventEnableByName(const std::string& strProgName, bool bEnable)
{
    if (strProgName.empty() || m_pObj == nullptr) {
        return false;
    }
    auto it = m_mapLinks.find(strProgName);
    if (bEnable && it == m_mapLinks.end()) {
        std::printf("on enable prog:%s\n", strProgName.c_str());
        bpf_program* pProg = FindProgram(strProgName);
        if (pProg == nullptr) {
            return false;
        }
        bpf_program__set_type(pProg, BPF_PROG_TYPE_KPROBE);
        bpf_link* pLink = bpf_program__attach(pProg);
        // Nothing attached is a failure, not a no-op.
        if (pLink == nullptr || libbpf_get_error(pLink) != 0) {
            return false;
        }
        Register(strProgName, pLink);
        return true;
    }
    if (!bEnable && it != m_mapLinks.end()) {
        Detach(it);
    }
    return true;
}
