/*
 * Writes each record or loss as one line for a person. TextSink decodes a demo record into named
 * fields, and shows other bytes, or all records when decoding is off, as hex beside an ASCII
 * column. Control characters from the traced side must not reach the terminal or split a line, so
 * raw bytes go through the kAscii table and names through AppendPrintable().
 */
#include "sink_text.h"

#include "demo_record.h"
#include "sink.h"

namespace movra_cli {
namespace {

// The ASCII column: printable bytes as they are, the rest as '.'.
struct AsciiColumn {
    char a[256];
    // a() zeroes the array first, since before C++20 a constexpr constructor has to initialise
    // every member. 'A' (0x41) stays itself; 0x0a, 0x7f and everything from 0x80 up become '.'.
    constexpr AsciiColumn() : a()
    {
        for (int i = 0; i < 256; ++i) {
            a[i] = i >= 0x20 && i < 0x7f ? static_cast<char>(i) : '.';
        }
    }
};
constexpr AsciiColumn kAscii{};

// Text lines stay one line and printable whatever the process named itself.
void AppendPrintable(OutBuffer& out, std::string_view str)
{
    for (char c : str) {
        // Without the cast, a byte such as 0xc3 is negative where char is signed and would turn
        // into '?'. With it, bytes from 0x80 up pass unchanged, so UTF-8 names survive, unlike in
        // the ASCII column.
        out.Append(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    }
}

class TextSink final : public RecordSink {
public:
    explicit TextSink(bool bDecodeDemo) : m_bDecodeDemo(bDecodeDemo) {}

    void Record(const RecordView& rec, OutBuffer& out) override
    {
        if (!m_bDecodeDemo || !AppendDemoText(out, rec.pData, rec.uSize)) {
            AppendTextRecord(out, rec.nCpu, rec.pData, rec.uSize);
        }
    }

    void Lost(int nCpu, uint64_t ullCount, uint64_t /*ullTimeNs*/, OutBuffer& out) override
    {
        AppendTextLost(out, nCpu, ullCount);
    }

    bool IsMachineReadable() const override { return false; }

private:
    bool m_bDecodeDemo;
};

}  // namespace

void AppendTextRecord(OutBuffer& out, int nCpu, const void* pData, uint32_t uSize)
{
    const auto* p = static_cast<const uint8_t*>(pData);
    out.Append("cpu=");
    out.AppendInt(nCpu);
    out.Append(" size=");
    out.AppendInt(uSize);
    out.Append(':');
    // An empty record skips the space and the hex and reads "cpu=0 size=0:  ||".
    if (uSize != 0) {
        out.Append(' ');
        out.AppendHexBytes(p, uSize, true);
    }
    out.Append("  |");
    // Makes room for uSize characters, which the loop must fill completely before the next Append.
    // The bytes are unsigned, so each index stays within the table's 256 entries.
    char* q = out.Extend(uSize);
    for (uint32_t i = 0; i < uSize; ++i) {
        q[i] = kAscii.a[p[i]];
    }
    out.Append("|\n");
}

void AppendTextLost(OutBuffer& out, int nCpu, uint64_t ullCount)
{
    out.Append("lost cpu=");
    out.AppendInt(nCpu);
    out.Append(" count=");
    out.AppendInt(ullCount);
    out.Append('\n');
}

bool AppendDemoText(OutBuffer& out, const void* pData, uint32_t uSize)
{
    movra_demo_event ev;
    // Nothing has been appended yet, so TextSink can still write the raw line instead.
    if (!AsDemo(pData, uSize, ev)) {
        return false;
    }
    out.Append(DemoKindName(ev.kind));
    out.Append(" pid=");
    out.AppendInt(ev.pid);
    out.Append(" ppid=");
    out.AppendInt(ev.ppid);
    out.Append(" comm=");
    AppendPrintable(out, KernelString(ev.comm, sizeof(ev.comm)));
    switch (ev.kind) {
    case MOVRA_DEMO_EXEC:
        out.Append(" file=");
        AppendPrintable(out, KernelString(ev.file, sizeof(ev.file)));
        break;
    case MOVRA_DEMO_CALL:
        out.Append(" arg=0x");
        out.AppendHexInt(ev.value);
        break;
    // Takes every remaining kind as a return. The value is in hex here but decimal in the JSON
    // form: 0x10 against 16.
    default:
        out.Append(" ret=0x");
        out.AppendHexInt(ev.value);
        break;
    }
    out.Append('\n');
    return true;
}

std::unique_ptr<RecordSink> MakeTextSink(bool bDecodeDemo)
{
    return std::make_unique<TextSink>(bDecodeDemo);
}

}  // namespace movra_cli
