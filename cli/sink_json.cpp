#include "output_format.h"
#include "sink.h"

namespace movra_cli {
namespace {

class JsonSink final : public RecordSink {
public:
    explicit JsonSink(bool bDecodeDemo) : m_bDecodeDemo(bDecodeDemo) {}

    void Record(const RecordView& rec, OutBuffer& out) override
    {
        std::string str;
        if (m_bDecodeDemo) {
            str = FormatDemoJson(rec.nCpu, rec.pData, rec.uSize);
        }
        if (str.empty()) {
            str = FormatJsonRecord(rec.nCpu, rec.pData, rec.uSize);
        }
        out.Append(str);
    }

    void Lost(int nCpu, uint64_t ullCount, uint64_t /*ullTimeNs*/, OutBuffer& out) override
    {
        out.Append(FormatJsonLost(nCpu, ullCount));
    }

    bool IsMachineReadable() const override { return true; }

private:
    bool m_bDecodeDemo;
};

}  // namespace

std::unique_ptr<RecordSink> MakeJsonSink(bool bDecodeDemo)
{
    return std::make_unique<JsonSink>(bDecodeDemo);
}

}  // namespace movra_cli
