#include "singleton/movra_ebpf.h"

#include "singleton/attach_kind.h"

#include <bpf/libbpf.h>

#include <cstdio>
#include <memory>
#include <utility>

bool CMovraEbpf::Switch(const std::string& strProgName, bool bEnable, const CAttachKind& kind)
{
    if (strProgName.empty() || m_session.Object() == nullptr) {
        return false;
    }
    LinkId id = kind.Id();
    kind.OnRequest(id.Key());
    auto it = m_mapLinks.find(id);
    if (bEnable && it == m_mapLinks.end()) {
        return Attach(std::move(id), strProgName, kind);
    }
    if (!bEnable && it != m_mapLinks.end()) {
        Detach(it);
    } else if (!bEnable && kind.WidensOff()) {
        // An exact match above wins; only an unregistered entry widens the request.
        EraseAllOffsets(m_mapLinks, id.strProg, id.strPath, DestroyLink);
    }
    return true;
}

bool CMovraEbpf::Attach(LinkId id, const std::string& strProgName, const CAttachKind& kind)
{
    std::printf("on enable prog:%s\n", strProgName.c_str());
    // A name with a NUL byte names no program: libbpf would read it only up
    // to the NUL, and the registry would hold one program under two keys.
    bpf_program* pProg = m_session.FindProgram(strProgName);
    if (pProg == nullptr) {
        kind.OnNoProgram(strProgName);
        return false;
    }
    bpf_program__set_type(pProg, BPF_PROG_TYPE_KPROBE);
    bpf_link* pLink = kind.Attach(pProg);
    if (pLink == nullptr) {
        kind.OnAttachFailed(strProgName);
        return false;
    }
    // Should registering throw, the link goes before the exception does, so
    // that nothing stays attached unseen by StopWork().
    std::unique_ptr<bpf_link, int (*)(bpf_link*)> pOwned(pLink, bpf_link__destroy);
    m_mapLinks.emplace(std::move(id), pLink);
    pOwned.release();
    return true;
}
