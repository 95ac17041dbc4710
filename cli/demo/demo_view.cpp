/*
 * Turns raw bytes into the demo's fields through a RecordPlan. Make looks up each member's index
 * once, and Read then uses those indexes for every record. Matches, Walk and AppendText all go
 * through Read, so bytes it rejects never reach an encoder.
 */
#include "demo/demo_view.h"

namespace movra_cli {

std::unique_ptr<DemoView> DemoView::Make(std::shared_ptr<const RecordPlan> pPlan)
{
    if (pPlan == nullptr) {
        return nullptr;
    }
    std::unique_ptr<DemoView> pView(new DemoView());
    pView->m_nMagic = pPlan->FindMember("magic");
    pView->m_nKind = pPlan->FindMember("kind");
    pView->m_nPid = pPlan->FindMember("pid");
    pView->m_nPpid = pPlan->FindMember("ppid");
    pView->m_nValue = pPlan->FindMember("value");
    pView->m_nComm = pPlan->FindMember("comm");
    pView->m_nFile = pPlan->FindMember("file");
    // One absent member fails the whole view, so Read can use the indexes without checking them
    // again.
    for (int n : {pView->m_nMagic, pView->m_nKind, pView->m_nPid, pView->m_nPpid, pView->m_nValue,
                  pView->m_nComm, pView->m_nFile}) {
        if (n < 0) {
            return nullptr;
        }
    }
    pView->m_pPlan = std::move(pPlan);
    return pView;
}

bool DemoView::Read(const uint8_t* pData, std::size_t nSize, Fields& f) const
{
    const RecordPlan& plan = *m_pPlan;
    uint64_t ullMagic = 0, ullKind = 0;
    // The kind is checked at its full 64 bits before the cast below narrows it; otherwise
    // 0x100000001 would be cut to 1 and could pass for a known kind.
    if (m_pPlan->IsTruncated(nSize) || !plan.ReadUnsigned(m_nMagic, pData, nSize, ullMagic) ||
        ullMagic != MOVRA_DEMO_MAGIC || !plan.ReadUnsigned(m_nKind, pData, nSize, ullKind) ||
        DemoKindName(ullKind) == nullptr) {
        return false;
    }
    f.uKind = static_cast<uint32_t>(ullKind);
    // The chain stops at the first member that cannot be read, leaving f partly filled, so f
    // counts only when this returns true.
    return plan.ReadUnsigned(m_nPid, pData, nSize, f.ullPid) &&
           plan.ReadUnsigned(m_nPpid, pData, nSize, f.ullPpid) &&
           plan.ReadUnsigned(m_nValue, pData, nSize, f.ullValue) &&
           plan.ReadString(m_nComm, pData, nSize, f.strComm) &&
           plan.ReadString(m_nFile, pData, nSize, f.strFile);
}

bool DemoView::AppendText(const uint8_t* pData, std::size_t nSize, OutBuffer& out) const
{
    WordsEncoder enc(out);
    if (!Walk(pData, nSize, enc)) {
        return false;
    }
    // The newline comes only after a successful Walk, so rejected bytes leave out unchanged.
    out.Append('\n');
    return true;
}

}  // namespace movra_cli
