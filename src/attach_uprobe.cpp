#include "movra_ebpf.h"

#include "link_registry.h"

#include <bpf/libbpf.h>

#include <cstdio>

bool CMovraEbpf::SetUprobeEvent(const std::string& strProgName,
                                const std::string& strTargetPath, uint64_t ulFuncOffset,
                                bool bRetprobe, int32_t nPid, bool bEnable)
{
    if (strProgName.empty() || m_pObj == nullptr) {
        return false;
    }
    return SwitchUprobe(UprobeKey(strProgName, strTargetPath), strProgName, strTargetPath,
                        ulFuncOffset, bRetprobe, nPid, bEnable, false);
}

bool CMovraEbpf::SetUprobeEventV2(const std::string& strProgName,
                                  const std::string& strTargetPath, uint64_t ulFuncOffset,
                                  bool bRetprobe, int32_t nPid, bool bEnable,
                                  bool bDisableAllOffsets)
{
    if (strProgName.empty() || m_pObj == nullptr) {
        return false;
    }
    return SwitchUprobe(UprobeKeyV2(strProgName, strTargetPath, ulFuncOffset), strProgName,
                        strTargetPath, ulFuncOffset, bRetprobe, nPid, bEnable,
                        bDisableAllOffsets);
}

bool CMovraEbpf::SwitchUprobe(const std::string& strKey, const std::string& strProgName,
                              const std::string& strTargetPath, uint64_t ulFuncOffset,
                              bool bRetprobe, int32_t nPid, bool bEnable,
                              bool bDisableAllOffsets)
{
    std::printf("get uprobe name:%s\n", strKey.c_str());
    auto it = m_mapLinks.find(strKey);
    if (bEnable && it == m_mapLinks.end()) {
        return AttachUprobe(strKey, strProgName, strTargetPath, ulFuncOffset, bRetprobe, nPid);
    }
    if (!bEnable && it != m_mapLinks.end()) {
        Detach(it);
    } else if (!bEnable && bDisableAllOffsets) {
        // An exact match above wins; only an unregistered offset widens the request.
        ErasePrefix(m_mapLinks, UprobeOffsetsPrefix(strProgName, strTargetPath), DestroyLink);
    }
    return true;
}

bool CMovraEbpf::AttachUprobe(const std::string& strKey, const std::string& strProgName,
                              const std::string& strTargetPath, uint64_t ulFuncOffset,
                              bool bRetprobe, int32_t nPid)
{
    std::printf("on enable prog:%s\n", strProgName.c_str());
    bpf_program* pProg = FindProgram(strProgName);
    if (pProg == nullptr) {
        std::printf("get prog by name fail:%s\n", strProgName.c_str());
        return false;
    }
    bpf_program__set_type(pProg, BPF_PROG_TYPE_KPROBE);
    // libbpf would probe the file named up to a NUL byte, not the one the key names.
    bpf_link* pLink = strTargetPath.find('\0') != std::string::npos
                          ? nullptr
                          : bpf_program__attach_uprobe(pProg, bRetprobe, nPid,
                                                       strTargetPath.c_str(),
                                                       static_cast<size_t>(ulFuncOffset));
    if (pLink == nullptr || libbpf_get_error(pLink) != 0) {
        std::printf("enable prog fail:%s\n", strProgName.c_str());
        return false;
    }
    Register(strKey, pLink);
    return true;
}
