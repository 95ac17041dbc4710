#include "output_format.h"
#include "sink.h"

namespace movra_cli {
namespace {

class TextSink final : public RecordSink {
public:
    explicit TextSink(bool bDecodeDemo) : m_bDecodeDemo(bDecodeDemo) {}

    void Record(const RecordView& rec, OutBuffer& out) override
    {
        std::string str;
        if (m_bDecodeDemo) {
            str = FormatDemoText(rec.pData, rec.uSize);
        }
        if (str.empty()) {
            str = FormatTextRecord(rec.nCpu, rec.pData, rec.uSize);
        }
        out.Append(str);
    }

    void Lost(int nCpu, uint64_t ullCount, uint64_t /*ullTimeNs*/, OutBuffer& out) override
    {
        out.Append(FormatTextLost(nCpu, ullCount));
    }

    bool IsMachineReadable() const override { return false; }

private:
    bool m_bDecodeDemo;
};

}  // namespace

std::unique_ptr<RecordSink> MakeTextSink(bool bDecodeDemo)
{
    return std::make_unique<TextSink>(bDecodeDemo);
}

}  // namespace movra_cli
