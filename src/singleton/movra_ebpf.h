#ifndef MOVRAEBPF_MOVRA_EBPF_H
#define MOVRAEBPF_MOVRA_EBPF_H

#include "core/session.h"
#include "singleton/link_registry.h"
#include "movraebpf.h"
#include "singleton/singleton.h"

#include <cstdint>
#include <string>

struct bpf_link;
class CAttachKind;

class MOVRAEBPF_API CMovraEbpf : public IEbpfInterfaceBase, public CSingleton<CMovraEbpf> {
public:
    CMovraEbpf();
    // Frees the registry's memory only; StopWork() releases the handles.
    ~CMovraEbpf() override;

    bool IsWork() override;
    bool StartWork(const std::string& strObjPath, perf_buffer_sample_fn pfnSample,
                   perf_buffer_lost_fn pfnLost, int32_t nPageCount) override;
    void StopWork() override;
    bool SetEventEnableByName(const std::string& strProgName, bool bEnable) override;
    bool SetUprobeEvent(const std::string& strProgName, const std::string& strTargetPath,
                        uint64_t ulFuncOffset, bool bRetprobe, int32_t nPid, bool bEnable) override;
    bool SetUprobeEventV2(const std::string& strProgName, const std::string& strTargetPath,
                          uint64_t ulFuncOffset, bool bRetprobe, int32_t nPid, bool bEnable,
                          bool bDisableAllOffsets) override;
    int32_t EbpfEventPoll(int32_t nTimeoutMs) override;
    bool UpdateMapValue(const std::string& strMapName, const void* pKey, const void* pValue,
                        uint64_t ullFlags) override;

    uint32_t get_kernel_version();

private:
    using LinkMap = LinkRegistry<bpf_link*>;

    void ReleaseHandles();
    // Prints the entry's key and destroys its link; the caller erases it.
    static void DestroyLink(const LinkId& id, bpf_link* pLink);
    // Detaches and forgets one entry, printing its key.
    LinkMap::iterator Detach(LinkMap::iterator it);
    // The one switching path for every kind: the guard, the lookup, then
    // Attach() or a detach.
    bool Switch(const std::string& strProgName, bool bEnable, const CAttachKind& kind);
    // Finds the program, sets its type, attaches it and registers the link.
    bool Attach(LinkId id, const std::string& strProgName, const CAttachKind& kind);

    bool m_bIsWork;
    uint32_t m_uKernelVersion;
    // The object and its perf buffer, opened and closed by the core.
    movra::core::Session m_session;
    LinkMap m_mapLinks;
};

#endif
