/*
 * Turns the 64-bit cookie inside a raw record into the display name of its probe. Bind picks the
 * member to read from a compiled plan, Add fills the cookie-to-name table, and Name reads the
 * cookie and looks it up. Until a Bind succeeds, Name returns an empty view, whatever was added.
 */
#include "output/probe_names.h"

#include "numbers.h"
#include "process/report.h"

#include <utility>

namespace movra_cli {
namespace {

// A program that writes anything into its cookie member would otherwise
// make as many lines as records.
constexpr std::size_t kMaxReported = 16;

}  // namespace

std::string ProbeName(const std::string& strPath, const std::string& strSymbol, uint64_t ullOffset)
{
    const std::size_t nSlash = strPath.rfind('/');
    const std::string strBase = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    return strBase + ":" + (strSymbol.empty() ? movra::Hex(ullOffset) : strSymbol);
}

bool ProbeNames::Bind(std::shared_ptr<const RecordPlan> pPlan)
{
    const int nMember = pPlan != nullptr ? pPlan->FindMember("cookie") : -1;
    if (nMember < 0 || pPlan->UnsignedBits(nMember) != 64) {
        return false;
    }
    m_pPlan = std::move(pPlan);
    m_nMember = nMember;
    return true;
}

void ProbeNames::Add(uint64_t ullCookie, std::string strName)
{
    m_names[ullCookie] = std::move(strName);
}

std::string_view ProbeNames::Name(const void* pData, std::size_t nSize)
{
    uint64_t ullCookie = 0;
    if (m_pPlan == nullptr ||
        !m_pPlan->ReadUnsigned(m_nMember, static_cast<const uint8_t*>(pData), nSize, ullCookie)) {
        return {};
    }
    const auto it = m_names.find(ullCookie);
    if (it != m_names.end()) {
        // The view points into the map's own string, so adding the same cookie again would
        // invalidate it.
        return it->second;
    }
    // The size test comes before the insert, so the set stops growing at 16: the 16th distinct
    // cookie carries the closing note and the 17th is silent.
    if (m_bVerbose && m_reported.size() < kMaxReported && m_reported.insert(ullCookie).second) {
        ReportWarning("a record's cookie " + std::to_string(ullCookie) + " names no probe of this run" +
                      (m_reported.size() == kMaxReported ? " (further unknown cookies are not reported)" : ""));
    }
    return {};
}

}  // namespace movra_cli
