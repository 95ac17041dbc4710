// The bundled demo's records as friendly lines ("exec pid=.. ppid=..
// comm=.. file=.."), read through the demo object's BTF like any record;
// only the choice of fields per kind is the demo's own.
#ifndef MOVRA_CLI_DEMO_VIEW_H
#define MOVRA_CLI_DEMO_VIEW_H

#include "output/out_buffer.h"
#include "object/record_plan.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace movra_cli {

// The demo's record type in its BTF.
inline constexpr char kDemoRecordType[] = "movra_demo_event";

class DemoView {
public:
    // Null when the plan lacks a member the view needs.
    static std::unique_ptr<DemoView> Make(std::shared_ptr<const RecordPlan> pPlan);

    // Whether the bytes are a whole demo record.
    bool Matches(const uint8_t* pData, std::size_t nSize) const
    {
        Fields f;
        return Read(pData, nSize, f);
    }
    // False, appending nothing, when the bytes are not a whole demo record.
    bool AppendText(const uint8_t* pData, std::size_t nSize, OutBuffer& out) const;
    // The fields after "cpu" and "size": "event":"exec","pid":...
    bool AppendJsonFields(const uint8_t* pData, std::size_t nSize, OutBuffer& out) const;

private:
    struct Fields {
        uint32_t uKind;
        uint64_t ullPid, ullPpid, ullValue;
        std::string_view strComm, strFile;
    };
    bool Read(const uint8_t* pData, std::size_t nSize, Fields& f) const;

    std::shared_ptr<const RecordPlan> m_pPlan;
    int m_nMagic = -1, m_nKind = -1, m_nPid = -1, m_nPpid = -1, m_nValue = -1, m_nComm = -1,
        m_nFile = -1;
};

}  // namespace movra_cli

#endif
