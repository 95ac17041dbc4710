#include "movra_ebpf.h"

#include "attach_kind.h"
#include "link_registry.h"

#include <bpf/libbpf.h>

#include <cstdio>
#include <memory>

bool CMovraEbpf::Switch(const std::string& strProgName, bool bEnable, const CAttachKind& kind)
{
    if (strProgName.empty() || m_pObj == nullptr) {
        return false;
    }
    const std::string strKey = kind.Key();
    kind.OnRequest(strKey);
    auto it = m_mapLinks.find(strKey);
    if (bEnable && it == m_mapLinks.end()) {
        return Attach(strKey, strProgName, kind);
    }
    if (!bEnable && it != m_mapLinks.end()) {
        Detach(it);
    } else if (!bEnable) {
        // An exact match above wins; only an unregistered key widens the request.
        const std::string strPrefix = kind.WideOffPrefix();
        if (!strPrefix.empty()) {
            ErasePrefix(m_mapLinks, strPrefix, DestroyLink);
        }
    }
    return true;
}

bool CMovraEbpf::Attach(const std::string& strKey, const std::string& strProgName,
                        const CAttachKind& kind)
{
    std::printf("on enable prog:%s\n", strProgName.c_str());
    // libbpf would read a name only up to a NUL byte: such a name names no
    // program, or the registry would hold one program under two keys.
    bpf_program* pProg = strProgName.find('\0') != std::string::npos
                             ? nullptr
                             : bpf_object__find_program_by_name(m_pObj, strProgName.c_str());
    if (pProg == nullptr || libbpf_get_error(pProg) != 0) {
        kind.OnNoProgram(strProgName);
        return false;
    }
    bpf_program__set_type(pProg, BPF_PROG_TYPE_KPROBE);
    bpf_link* pLink = kind.Attach(pProg);
    if (pLink == nullptr || libbpf_get_error(pLink) != 0) {
        kind.OnAttachFailed(strProgName);
        return false;
    }
    // Should registering throw, the link goes before the exception does, so
    // that nothing stays attached unseen by StopWork().
    std::unique_ptr<bpf_link, int (*)(bpf_link*)> pOwned(pLink, bpf_link__destroy);
    m_mapLinks.emplace(strKey, pLink);
    pOwned.release();
    return true;
}
