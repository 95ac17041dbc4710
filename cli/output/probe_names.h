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
#include <utility>
#include <vector>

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

    void Add(uint64_t ullCookie, std::string strName)
    {
        Assign(ullCookie, Stage(std::move(strName)));
    }
    std::size_t Size() const { return m_byCookie.size(); }

    // Naming in two steps: the names staged before the probes go in, and
    // after, only integers filed (the run may probe the very functions
    // that making a name calls).  Stage() returns the name's index.
    void Reserve(std::size_t nNames);
    std::size_t Stage(std::string strName);
    void Assign(uint64_t ullCookie, std::size_t nStaged);

    // The probe the record's cookie names; "" when unbound, when the record
    // is too short to hold its cookie, or when no probe has that cookie.
    std::string_view Name(const void* pData, std::size_t nSize);

private:
    std::shared_ptr<const RecordPlan> m_pPlan;
    int m_nMember = -1;
    bool m_bVerbose = false;
    std::vector<std::string> m_vecStaged;
    std::vector<std::pair<uint64_t, std::size_t>> m_byCookie;  // sorted when m_bSorted
    bool m_bSorted = true;
    std::set<uint64_t> m_reported;  // unknown cookies said once each
};

}  // namespace movra_cli

#endif
