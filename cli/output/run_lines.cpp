#include "output/run_lines.h"

#include "encoding/encoder.h"
#include "encoding/out_buffer.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace movra_cli {

const char kLostAtLeast[] =
    " (lost: at least; a buffer filled up, and the kernel reports a loss only ahead of a later record)";
const char kLostNotReported[] = "lost: not reported by ring buffers";

namespace {

// The summary's members, as each encoder is given them.
constexpr std::string_view kRecords = "records";
constexpr std::string_view kLost = "lost";
constexpr std::string_view kLostIsFloor = "lost_is_floor";
constexpr std::string_view kDropped = "dropped";
constexpr std::string_view kSeconds = "seconds";
constexpr std::string_view kRate = "records_per_s";

// Shorter than this, a run's rate says more about the clock than about
// the records: none is given.
constexpr double kShortestRated = 0.1;

template <class Encoder>
void EncodeSummary(const RunSummary& s, Encoder& enc)
{
    enc.BeginObject();
    enc.Key("summary", true);
    enc.BeginObject();
    enc.Key(kRecords, true);
    enc.Unsigned(s.ullRecords);
    enc.Key(kLost, true);
    if (s.lost == LostCount::kNotReported) {
        enc.Null();
    } else {
        enc.Unsigned(s.ullLost);
    }
    enc.Key(kLostIsFloor, true);
    enc.Bool(s.lost == LostCount::kAtLeast);
    enc.Key(kDropped, true);
    enc.Unsigned(s.ullDropped);
    enc.Key(kSeconds, true);
    enc.Float(s.dSeconds, false);
    enc.Key(kRate, true);
    if (s.dSeconds < kShortestRated) {
        enc.Null();
    } else {
        enc.Float(static_cast<double>(s.ullRecords) / s.dSeconds, false);
    }
    enc.EndObject();
    enc.EndObject();
}

// The summary as a person reads it, one sentence: it gathers the members
// and writes the line when the document ends.
class SentenceEncoder {
public:
    explicit SentenceEncoder(OutBuffer& out) : m_out(out) {}

    void BeginObject() { ++m_nDepth; }
    void EndObject()
    {
        if (--m_nDepth == 0) {
            Write();
        }
    }
    void Key(std::string_view strName, bool = false) { m_strKey = strName; }
    void Unsigned(uint64_t u)
    {
        if (m_strKey == kRecords) {
            m_ullRecords = u;
        } else if (m_strKey == kLost) {
            m_ullLost = u;
        } else if (m_strKey == kDropped) {
            m_ullDropped = u;
        }
    }
    void Null()
    {
        if (m_strKey == kLost) {
            m_bLostReported = false;
        } else if (m_strKey == kRate) {
            m_bRated = false;
        }
    }
    void Bool(bool b) { m_bFloor = b; }  // lost_is_floor
    void Float(double d, bool)
    {
        if (m_strKey == kSeconds) {
            m_dSeconds = d;
        } else if (m_strKey == kRate) {
            m_dRate = d;
        }
    }

private:
    void Write()
    {
        char szLost[48];
        if (!m_bLostReported) {
            std::snprintf(szLost, sizeof(szLost), "%s", kLostNotReported);
        } else {
            std::snprintf(szLost, sizeof(szLost), "%" PRIu64 " lost", m_ullLost);
        }
        char szDropped[48] = "";
        if (m_ullDropped != 0) {
            std::snprintf(szDropped, sizeof(szDropped), ", %" PRIu64 " dropped", m_ullDropped);
        }
        char szRate[64];
        if (m_bRated) {
            std::snprintf(szRate, sizeof(szRate), ", %.1f records/s in %.1f s", m_dRate,
                          m_dSeconds);
        } else {
            std::snprintf(szRate, sizeof(szRate), " in %.3f s", m_dSeconds);
        }
        char sz[300];
        std::snprintf(sz, sizeof(sz), "movraebpf: %" PRIu64 " records, %s%s%s%s", m_ullRecords,
                      szLost, szDropped, szRate, m_bFloor ? kLostAtLeast : "");
        m_out.Append(sz);
    }

    OutBuffer& m_out;
    int m_nDepth = 0;
    std::string_view m_strKey;
    uint64_t m_ullRecords = 0;
    uint64_t m_ullLost = 0;
    uint64_t m_ullDropped = 0;
    bool m_bLostReported = true;
    bool m_bRated = true;
    bool m_bFloor = false;
    double m_dSeconds = 0;
    double m_dRate = 0;
};

}  // namespace

std::string FormatSummary(const RunSummary& summary, Format format)
{
    OutBuffer out(256);
    if (format == Format::kJson) {
        JsonEncoder enc(out);
        EncodeSummary(summary, enc);
    } else {  // csv's summary is no row of its table: the line, as in text
        SentenceEncoder enc(out);
        EncodeSummary(summary, enc);
    }
    // Neither encoder ends the line itself, so the newline is added here for both.
    out.Append('\n');
    return std::string(out.View());
}

std::string FormatSummary(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped,
                          double dSeconds, LostCount lost)
{
    return FormatSummary(RunSummary{ullRecords, ullLost, ullDropped, dSeconds, lost},
                         Format::kText);
}

std::string FormatLossHint(uint64_t ullRecords, uint64_t ullLost, int32_t nPages)
{
    const long double ldScale = (static_cast<long double>(ullRecords) + ullLost) /
                                static_cast<long double>(ullRecords == 0 ? 1 : ullRecords);
    const long double ldWant = ldScale * nPages;
    uint64_t ullPages = static_cast<uint64_t>(nPages);
    while (ullPages < ldWant && ullPages < (1u << 30)) {
        ullPages *= 2;
    }
    if (ullPages == static_cast<uint64_t>(nPages)) {
        ullPages *= 2;
    }
    char sz[200];
    std::snprintf(sz, sizeof(sz),
                  "%" PRIu64 " of %" PRIu64
                  " records were lost: the perf buffer's %d page%s per CPU filled up; "
                  "--pages %" PRIu64 " would have held them",
                  ullLost, ullRecords + ullLost, static_cast<int>(nPages), nPages == 1 ? "" : "s",
                  ullPages);
    return sz;
}

std::string FormatStatus(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped, double dRate,
                         LostCount lost)
{
    char sz[160];
    int n = std::snprintf(sz, sizeof(sz), "%" PRIu64 " records, %.1f records/s", ullRecords, dRate);
    if (lost != LostCount::kNotReported && n > 0 && static_cast<size_t>(n) < sizeof(sz)) {
        n += std::snprintf(sz + n, sizeof(sz) - n, ", %" PRIu64 " lost", ullLost);
    }
    if (ullDropped != 0 && n > 0 && static_cast<size_t>(n) < sizeof(sz)) {
        std::snprintf(sz + n, sizeof(sz) - n, ", %" PRIu64 " dropped", ullDropped);
    }
    return sz;
}

}  // namespace movra_cli
