#include "output/record_output.h"

#include <algorithm>
#include <ctime>

namespace movra_cli {
namespace {

// A loss report as perf lays it out: header, id, count.
constexpr uint64_t kLostRecordBytes = 24;

uint64_t RealtimeNs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

RecordOutput::RecordOutput(RecordSink& sink, OutputStream& out, StatusLine& status,
                           uint64_t ullLimit, uint64_t ullRingBytes)
    : m_sink(sink),
      m_out(out),
      m_status(status),
      m_ullLimit(ullLimit),
      m_ullRingBytes(ullRingBytes)
{}

void RecordOutput::BeginPoll()
{
    std::fill(m_vecTaken.begin(), m_vecTaken.end(), 0);
}

void RecordOutput::Taken(int nCpu, uint64_t ullBytes)
{
    if (nCpu < 0 || m_ullRingBytes == 0) {
        return;
    }
    const auto nIndex = static_cast<std::size_t>(nCpu);
    if (nIndex >= m_vecTaken.size()) {
        m_vecTaken.resize(nIndex + 1);  // once per CPU, not per record
    }
    m_vecTaken[nIndex] += ullBytes;
    if (m_vecTaken[nIndex] + m_ullLargest + kLostRecordBytes >= m_ullRingBytes) {
        m_bRingFilled = true;
    }
}

void RecordOutput::Sample(int nCpu, const void* pData, uint32_t uSize)
{
    // Its header and size word, as perf lays it out.
    const uint64_t ullBytes = 12 + static_cast<uint64_t>(uSize);
    m_ullLargest = std::max(m_ullLargest, ullBytes);
    Taken(nCpu, ullBytes);
    if (m_bLimitReached) {
        return;  // the rest of this poll's batch, after --count was met
    }
    ++m_ullRecords;
    RecordView rec;
    rec.nCpu = nCpu;
    rec.pData = pData;
    rec.uSize = uSize;
    rec.ullTimeNs = m_sink.NeedsTime() ? RealtimeNs() : 0;
    if (m_pNames != nullptr) {
        rec.svProbe = m_pNames->Name(pData, uSize);
    }
    m_sink.Record(rec, m_out.Buffer());
    ++m_ullInBuffer;
    Emitted();
    if (m_ullLimit != 0 && m_ullRecords >= m_ullLimit) {
        m_bLimitReached = true;
    }
}

void RecordOutput::LostReport(int nCpu, uint64_t ullCount)
{
    m_ullLost += ullCount;
    m_bRingFilled = true;  // and it may fill again, unreported, at the end
    Taken(nCpu, kLostRecordBytes);
    m_sink.Lost(nCpu, ullCount, m_sink.NeedsTime() ? RealtimeNs() : 0, m_out.Buffer());
    Emitted();
}

void RecordOutput::Emitted()
{
    if (m_out.Full()) {
        Flush();  // a failure shows when the poll returns
    }
}

bool RecordOutput::Flush()
{
    if (m_out.Buffer().Size() != 0 && m_out.IsTerminal()) {
        m_status.Clear();
    }
    const bool bOk = m_out.Flush(m_ullInBuffer, m_ullReportInBuffer);
    m_ullInBuffer = 0;
    m_ullReportInBuffer = 0;
    const uint64_t ullDropped = m_out.TakeUnreported();
    if (bOk && ullDropped != 0) {
        // Ahead of whatever comes next, where the gap is.
        m_sink.Dropped(ullDropped, m_sink.NeedsTime() ? RealtimeNs() : 0, m_out.Buffer());
        m_ullReportInBuffer = ullDropped;
    }
    return bOk;
}

}  // namespace movra_cli
