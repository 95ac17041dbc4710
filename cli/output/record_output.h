// What the library's record and loss callbacks bring: counted, handed to
// the sink and written out.
#ifndef MOVRA_CLI_RECORD_OUTPUT_H
#define MOVRA_CLI_RECORD_OUTPUT_H

#include "output/output_stream.h"
#include "output/probe_names.h"
#include "output/sink.h"
#include "output/status_line.h"

#include <cstdint>
#include <vector>

namespace movra_cli {

class RecordOutput {
public:
    // ullLimit: stop taking records after this many (0: no limit);
    // ullRingBytes: the perf buffer's size on each CPU, 0 for a ring
    // buffer, which reports no losses.
    RecordOutput(RecordSink& sink, OutputStream& out, StatusLine& status, uint64_t ullLimit,
                 uint64_t ullRingBytes);
    RecordOutput(const RecordOutput&) = delete;
    RecordOutput& operator=(const RecordOutput&) = delete;

    // Each record then names the probe its cookie stands for; names must
    // outlive this.
    void NameProbes(ProbeNames* pNames) { m_pNames = pNames; }

    void Sample(int nCpu, const void* pData, uint32_t uSize);
    void LostReport(int nCpu, uint64_t ullCount);

    // Writes out what this poll batch brought; false once the output ended.
    bool Flush();

    uint64_t Records() const { return m_ullRecords; }
    uint64_t Lost() const { return m_ullLost; }
    // Received but not written: the output could not keep up.
    uint64_t Dropped() const { return m_out.Dropped(); }
    bool LimitReached() const { return m_bLimitReached; }
    // Called before each poll: what one poll takes from a CPU's buffer is
    // how full that buffer was.
    void BeginPoll();
    // A buffer came within a record of full.  The kernel reports a loss
    // only ahead of the next record that fits, so a loss that no record
    // followed is never reported: Lost() may fall short (kAtLeast).
    LostCount LostKind() const
    {
        return m_ullRingBytes == 0 ? LostCount::kNotReported
               : m_bRingFilled     ? LostCount::kAtLeast
                                   : LostCount::kExact;
    }

private:
    void Emitted();
    void Taken(int nCpu, uint64_t ullBytes);

    RecordSink& m_sink;
    ProbeNames* m_pNames = nullptr;
    OutputStream& m_out;
    StatusLine& m_status;
    uint64_t m_ullLimit;
    uint64_t m_ullRecords = 0;
    uint64_t m_ullLost = 0;
    uint64_t m_ullInBuffer = 0;        // records in the output buffer
    uint64_t m_ullReportInBuffer = 0;  // dropped records reported there
    bool m_bLimitReached = false;
    uint64_t m_ullRingBytes;
    uint64_t m_ullLargest = 0;         // the largest record, as the buffer holds it
    std::vector<uint64_t> m_vecTaken;  // per CPU: bytes taken in this poll
    bool m_bRingFilled = false;
};

}  // namespace movra_cli

#endif
