// Which probe a record came from: the cookie each uprobe was placed with,
// named as run placed it, and read back from the record's own `cookie`
// member (a __u64 the program filled from movraebpf_cookie()).
#ifndef MOVRA_CLI_PROBE_NAMES_H
#define MOVRA_CLI_PROBE_NAMES_H

#include "object/record_plan.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace movra_cli {

// "libc.so.6:getenv": the file's base name and the symbol, or the offset
// in hex when the probe was placed at a raw one.
std::string ProbeName(const std::string& strPath, const std::string& strSymbol, uint64_t ullOffset);

class ProbeNames {
public:
    // Binds to the plan's top-level member `cookie` when it is a 64-bit
    // unsigned integer; false (and no naming) otherwise.
    bool Bind(std::shared_ptr<const RecordPlan> pPlan);
    bool Bound() const { return m_pPlan != nullptr; }
    // bVerbose: a cookie that names no probe is reported on stderr, once.
    void SetVerbose(bool bVerbose) { m_bVerbose = bVerbose; }

    void Add(uint64_t ullCookie, std::string strName);
    std::size_t Size() const { return m_names.size(); }

    // The probe the record's cookie names; "" when unbound, when the record
    // is too short to hold its cookie, or when no probe has that cookie.
    std::string_view Name(const void* pData, std::size_t nSize);

private:
    std::shared_ptr<const RecordPlan> m_pPlan;
    int m_nMember = -1;
    bool m_bVerbose = false;
    std::unordered_map<uint64_t, std::string> m_names;
    std::set<uint64_t> m_reported;  // unknown cookies said once each
};

}  // namespace movra_cli

#endif
