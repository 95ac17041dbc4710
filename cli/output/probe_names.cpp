/*
 * Turns the 64-bit cookie stored in a record back into the name of a probe. Names sit in one
 * vector and pairs of cookie and name index in another, so filing a cookie handles integers only.
 * Until Bind succeeds there is no plan to read the cookie through, and lookups give an empty name.
 * Pairs may be filed in any order: a lookup sorts them first if needed, then searches by halves.
 */
#include "output/probe_names.h"

#include "numbers.h"
#include "process/report.h"

#include <algorithm>
#include <iterator>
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

// nNames counts further names, on top of those held; up to that many, neither vector reallocates
// in Stage or Assign.
void ProbeNames::Reserve(std::size_t nNames)
{
    m_vecStaged.reserve(m_vecStaged.size() + nNames);
    m_byCookie.reserve(m_byCookie.size() + nNames);
}

std::size_t ProbeNames::Stage(std::string strName)
{
    m_vecStaged.push_back(std::move(strName));
    return m_vecStaged.size() - 1;
}

void ProbeNames::Assign(uint64_t ullCookie, std::size_t nStaged)
{
    // Filing 3 then 7 keeps the flag; a 5 after them, or a second 7, clears it until Name sorts.
    m_bSorted = m_bSorted && (m_byCookie.empty() || m_byCookie.back().first < ullCookie);
    m_byCookie.emplace_back(ullCookie, nStaged);
}

std::string_view ProbeNames::Name(const void* pData, std::size_t nSize)
{
    uint64_t ullCookie = 0;
    if (m_pPlan == nullptr ||
        !m_pPlan->ReadUnsigned(m_nMember, static_cast<const uint8_t*>(pData), nSize, ullCookie)) {
        return {};
    }
    if (!m_bSorted) {
        // A cookie named twice: the last name given stays.
        std::stable_sort(m_byCookie.begin(), m_byCookie.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        m_bSorted = true;
    }
    // The entry before the upper bound is the last of equals: with 1, 2, 2, 5, looking up 2 stops
    // at 5 and steps back to the second 2.
    const auto it = std::upper_bound(m_byCookie.begin(), m_byCookie.end(), ullCookie,
                                     [](uint64_t c, const auto& e) { return c < e.first; });
    if (it != m_byCookie.begin() && std::prev(it)->first == ullCookie) {
        return m_vecStaged[std::prev(it)->second];
    }
    // The size is tested before the insert, so the sixteenth unknown cookie is still reported,
    // with the closing note.
    if (m_bVerbose && m_reported.size() < kMaxReported && m_reported.insert(ullCookie).second) {
        ReportWarning(
            "a record's cookie " + std::to_string(ullCookie) + " names no probe of this run" +
            (m_reported.size() == kMaxReported ? " (further unknown cookies are not reported)"
                                               : ""));
    }
    return {};
}

}  // namespace movra_cli
