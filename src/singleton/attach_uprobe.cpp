#include "singleton/movra_ebpf.h"

#include "singleton/attach_kind.h"
#include "core/attach.h"

#include <cstdio>

namespace {

// Keyed by program and target, and by the offset too in the second form,
// which alone may widen an off request to every offset.
class CUprobe final : public CAttachKind {
public:
    CUprobe(const std::string& strProgName, const std::string& strTargetPath, uint64_t ulFuncOffset,
            bool bRetprobe, int32_t nPid, bool bOffsetInKey, bool bDisableAllOffsets)
        : m_strProgName(strProgName),
          m_strTargetPath(strTargetPath),
          m_ulFuncOffset(ulFuncOffset),
          m_bRetprobe(bRetprobe),
          m_nPid(nPid),
          m_bOffsetInKey(bOffsetInKey),
          m_bDisableAllOffsets(bDisableAllOffsets)
    {}

    LinkId Id() const override
    {
        return m_bOffsetInKey ? LinkId::UprobeV2(m_strProgName, m_strTargetPath, m_ulFuncOffset)
                              : LinkId::Uprobe(m_strProgName, m_strTargetPath);
    }

    bpf_link* Attach(bpf_program* pProg) const override
    {
        // A path with a NUL byte attaches nothing: libbpf would probe the
        // file named up to the NUL, not the one that the key names.
        return movra::core::AttachUprobe(pProg, m_strTargetPath, m_ulFuncOffset, m_bRetprobe,
                                         m_nPid);
    }

    void OnRequest(const std::string& strKey) const override
    {
        std::printf("get uprobe name:%s\n", strKey.c_str());
    }
    void OnNoProgram(const std::string& strProgName) const override
    {
        std::printf("get prog by name fail:%s\n", strProgName.c_str());
    }
    void OnAttachFailed(const std::string& strProgName) const override
    {
        std::printf("enable prog fail:%s\n", strProgName.c_str());
    }

    bool WidensOff() const override { return m_bDisableAllOffsets; }

private:
    const std::string& m_strProgName;
    const std::string& m_strTargetPath;
    uint64_t m_ulFuncOffset;
    bool m_bRetprobe;
    int32_t m_nPid;
    bool m_bOffsetInKey;
    bool m_bDisableAllOffsets;
};

}  // namespace

bool CMovraEbpf::SetUprobeEvent(const std::string& strProgName, const std::string& strTargetPath,
                                uint64_t ulFuncOffset, bool bRetprobe, int32_t nPid, bool bEnable)
{
    return Switch(strProgName, bEnable,
                  CUprobe(strProgName, strTargetPath, ulFuncOffset, bRetprobe, nPid, false, false));
}

bool CMovraEbpf::SetUprobeEventV2(const std::string& strProgName, const std::string& strTargetPath,
                                  uint64_t ulFuncOffset, bool bRetprobe, int32_t nPid, bool bEnable,
                                  bool bDisableAllOffsets)
{
    return Switch(strProgName, bEnable,
                  CUprobe(strProgName, strTargetPath, ulFuncOffset, bRetprobe, nPid, true,
                          bDisableAllOffsets));
}
