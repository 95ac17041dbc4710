/*
 * Writes each record or loss as one JSON object on a line of its own. With decoding on, JsonSink
 * tries the demo layout first and falls back to the raw form, which carries the bytes as hex. The
 * objects are built piece by piece in the caller's buffer, so nothing else may append to it until
 * the closing newline is in.
 */
#include "sink_json.h"

#include "demo_record.h"
#include "sink.h"

namespace movra_cli {
namespace {

// For names that come from the traced side: an unescaped quote or backslash in one would break the
// object.
void AppendString(OutBuffer& out, std::string_view str)
{
    out.Append('"');
    out.AppendJsonEscaped(str);
    out.Append('"');
}

class JsonSink final : public RecordSink {
public:
    explicit JsonSink(bool bDecodeDemo) : m_bDecodeDemo(bDecodeDemo) {}

    void Record(const RecordView& rec, OutBuffer& out) override
    {
        // The fallback relies on AppendDemoJson() leaving the buffer alone when it returns false.
        if (!m_bDecodeDemo || !AppendDemoJson(out, rec.nCpu, rec.pData, rec.uSize)) {
            AppendJsonRecord(out, rec.nCpu, rec.pData, rec.uSize);
        }
    }

    void Lost(int nCpu, uint64_t ullCount, uint64_t /*ullTimeNs*/, OutBuffer& out) override
    {
        AppendJsonLost(out, nCpu, ullCount);
    }

    bool IsMachineReadable() const override { return true; }

private:
    bool m_bDecodeDemo;
};

}  // namespace

// An empty record on CPU 2 gives {"cpu":2,"size":0,"data":""}.
void AppendJsonRecord(OutBuffer& out, int nCpu, const void* pData, uint32_t uSize)
{
    out.Append("{\"cpu\":");
    out.AppendInt(nCpu);
    out.Append(",\"size\":");
    out.AppendInt(uSize);
    out.Append(",\"data\":\"");
    out.AppendHexBytes(static_cast<const uint8_t*>(pData), uSize, false);
    out.Append("\"}\n");
}

void AppendJsonLost(OutBuffer& out, int nCpu, uint64_t ullCount)
{
    out.Append("{\"cpu\":");
    out.AppendInt(nCpu);
    out.Append(",\"lost\":");
    out.AppendInt(ullCount);
    out.Append("}\n");
}

bool AppendDemoJson(OutBuffer& out, int nCpu, const void* pData, uint32_t uSize)
{
    movra_demo_event ev;
    // Tested before the first Append, so a refusal leaves no half-written object.
    if (!AsDemo(pData, uSize, ev)) {
        return false;
    }
    out.Append("{\"cpu\":");
    out.AppendInt(nCpu);
    out.Append(",\"size\":");
    out.AppendInt(uSize);
    out.Append(",\"event\":\"");
    out.Append(DemoKindName(ev.kind));
    out.Append("\",\"pid\":");
    out.AppendInt(ev.pid);
    out.Append(",\"ppid\":");
    out.AppendInt(ev.ppid);
    out.Append(",\"comm\":");
    AppendString(out, KernelString(ev.comm, sizeof(ev.comm)));
    switch (ev.kind) {
    case MOVRA_DEMO_EXEC:
        out.Append(",\"file\":");
        AppendString(out, KernelString(ev.file, sizeof(ev.file)));
        break;
    case MOVRA_DEMO_CALL:
        out.Append(",\"arg\":");
        out.AppendInt(ev.value);
        break;
    // Every kind but exec and call is written as a return, so a new kind needs its own case here
    // and in AppendDemoText().
    default:
        out.Append(",\"ret\":");
        out.AppendInt(ev.value);
        break;
    }
    out.Append("}\n");
    return true;
}

std::unique_ptr<RecordSink> MakeJsonSink(bool bDecodeDemo)
{
    return std::make_unique<JsonSink>(bDecodeDemo);
}

}  // namespace movra_cli
