#include "singleton/movra_ebpf.h"

#include "singleton/attach_kind.h"
#include "core/attach.h"

namespace {

// The program's own section names its attach point; the key is the name.
// Its failures print nothing beyond the shared "on enable prog:" line.
class CByName final : public CAttachKind {
public:
    explicit CByName(const std::string& strProgName) : m_strProgName(strProgName) {}

    LinkId Id() const override { return LinkId::ByName(m_strProgName); }
    bpf_link* Attach(bpf_program* pProg) const override
    {
        return movra::core::AttachAtSection(pProg);
    }

private:
    const std::string& m_strProgName;
};

}  // namespace

bool CMovraEbpf::SetEventEnableByName(const std::string& strProgName, bool bEnable)
{
    return Switch(strProgName, bEnable, CByName(strProgName));
}
