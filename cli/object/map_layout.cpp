/*
 * Decides whether a key or value is decoded by a plan or handled as raw bytes, and names its
 * columns to match. Compile has to come first, as it sets the size and the flag the other methods
 * go by.
 */
#include "object/map_layout.h"

namespace movra_cli {

bool MapPart::Compile(const btf* pBtf, uint32_t uTypeId, uint32_t uSize, std::string& strWhy)
{
    // Set before any check can fail, since raw reading needs the size too.
    m_uSize = uSize;
    m_bPlan = false;
    if (uTypeId == 0) {
        return true;
    }
    PlanError why;
    if (!m_plan.CompileValue(pBtf, uTypeId, why)) {
        strWhy = FormatPlanError(why);
        return false;
    }
    // A plan of the wrong size stays unused, because m_bPlan is still false.
    if (m_plan.TypeSize() != uSize) {
        strWhy = "type " + std::to_string(uTypeId) + " is " + std::to_string(m_plan.TypeSize()) +
                 " bytes, the map's " + std::to_string(uSize);
        return false;
    }
    m_bPlan = true;
    return true;
}

std::vector<std::string> MapPart::ColumnNames(const std::string& strName) const
{
    if (!m_bPlan) {
        return {strName};
    }
    std::vector<std::string> names = m_plan.ColumnNames();
    for (std::string& str : names) {
        // For strName "value", member "pid" gives "value.pid"; an unnamed column gives "value".
        str = str.empty() ? strName : strName + "." + str;
    }
    return names;
}

}  // namespace movra_cli
