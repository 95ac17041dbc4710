// The bundled demo's records as friendly lines ("exec pid=.. ppid=..
// comm=.. file=.."), read through the demo object's BTF like any record;
// only the choice of fields per kind is the demo's own.
#ifndef MOVRA_CLI_DEMO_VIEW_H
#define MOVRA_CLI_DEMO_VIEW_H

#include "demo/demo_record.h"
#include "encoding/encoder.h"
#include "encoding/out_buffer.h"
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
    // The friendly line "exec pid=.. ppid=.. comm=.. file=..", Walk through
    // the words encoder; false, appending nothing, when the bytes are not a
    // whole demo record.
    bool AppendText(const uint8_t* pData, std::size_t nSize, OutBuffer& out) const;
    // Its fields, into the open object of any encoder (encoding/encoder.h):
    // event, pid, ppid, comm, then file, arg or ret (the other two skipped).
    // False, encoding nothing, when the bytes are not a whole demo record.
    template <class Enc>
    bool Walk(const uint8_t* pData, std::size_t nSize, Enc& enc) const;
    // The columns Walk fills, in order.
    static constexpr const char* kColumns[] = {"event", "pid", "ppid", "comm",
                                               "file",  "arg", "ret"};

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

template <class Enc>
bool DemoView::Walk(const uint8_t* pData, std::size_t nSize, Enc& enc) const
{
    Fields f;
    if (!Read(pData, nSize, f)) {
        return false;
    }
    enc.Key("event", true);
    enc.Symbol(DemoKindName(f.uKind));
    enc.Key("pid", true);
    enc.Unsigned(f.ullPid);
    enc.Key("ppid", true);
    enc.Unsigned(f.ullPpid);
    enc.Key("comm", true);
    enc.String(f.strComm);
    if (f.uKind == MOVRA_DEMO_EXEC) {
        enc.Key("file", true);
        enc.String(f.strFile);
        enc.Skip(2);
    } else if (f.uKind == MOVRA_DEMO_CALL) {
        enc.Skip(1);
        enc.Key("arg", true);
        enc.HexNumber(f.ullValue);
        enc.Skip(1);
    } else {
        enc.Skip(2);
        enc.Key("ret", true);
        enc.HexNumber(f.ullValue);
    }
    return true;
}

}  // namespace movra_cli

#endif
