/*
 * Draws histogram rows as text bars, as one JSON document or as a CSV table. The rows arrive
 * finished and are written in the order given, empty ones included. JSON and CSV share one helper
 * for bucket ends, so an open end comes out as null in both, while text relies on the label each
 * bucket brings.
 */
#include "answers/bucket_drawing.h"

#include "encoding/encoder.h"

#include <algorithm>
#include <cstdint>

namespace movra_cli {
namespace {

void Pad(OutBuffer& out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        out.Append(' ');
    }
}

// Works with either encoder. The number counts only when bBound is set; otherwise the end is open
// and ll is ignored.
template <class Enc>
void Edge(Enc& enc, bool bBound, __int128 ll)
{
    if (bBound) {
        enc.Signed(ll);
    } else {
        enc.Null();
    }
}

}  // namespace

void DrawBuckets(const std::vector<Bucket>& rows, OutBuffer& out)
{
    // The scale needs the largest count, so the rows are walked once before any is drawn.
    uint64_t ullLargest = 0;
    for (const Bucket& b : rows) {
        ullLargest = std::max(ullLargest, b.ullCount);
    }
    for (const Bucket& b : rows) {
        out.Append(b.strLabel);
        // Labels fill 16 columns and counts 8. A longer one gets no padding and pushes its line to
        // the right; the test keeps the unsigned subtraction from wrapping.
        Pad(out, b.strLabel.size() < 16 ? 16 - b.strLabel.size() : 0);
        const std::string strCount = std::to_string(b.ullCount);
        Pad(out, strCount.size() < 8 ? 8 - strCount.size() : 0);
        out.Append(strCount);
        out.Append(" |");
        // In 128 bits: count * 52 does not fit in 64 for every count.
        const auto nBar =
            ullLargest == 0 ? 0
                            : static_cast<std::size_t>(static_cast<unsigned __int128>(b.ullCount) *
                                                       kBarWidth / ullLargest);
        for (std::size_t i = 0; i < nBar; ++i) {
            out.Append('@');
        }
        Pad(out, kBarWidth - nBar);
        out.Append("|\n");
    }
}

void AppendBucketsJson(HistOf eOf, std::string_view strName, const std::vector<Bucket>& rows,
                       OutBuffer& out, uint64_t ullMissing)
{
    JsonEncoder enc(out);
    enc.BeginObject();
    enc.Key(eOf == HistOf::kMap ? "map" : "hist", true);
    enc.String(strName);
    enc.Key("buckets", true);
    enc.BeginArray();
    for (const Bucket& b : rows) {
        enc.BeginObject();
        enc.Key("low", true);
        Edge(enc, b.bLow, b.llLow);
        enc.Key("high", true);
        Edge(enc, b.bHigh, b.llHigh);
        enc.Key("count", true);
        enc.Unsigned(b.ullCount);
        enc.EndObject();
    }
    enc.EndArray();
    if (ullMissing != 0) {
        enc.Key("missing", true);
        enc.Unsigned(ullMissing);
    }
    enc.EndObject();
    out.Append('\n');
}

void AppendBucketsCsv(HistOf eOf, std::string_view strName, const std::vector<Bucket>& rows,
                      OutBuffer& out)
{
    OutBuffer cell(64);
    CsvEncoder enc(out, cell);
    // The first heading names the kind of histogram; each row then repeats the histogram's own
    // name under it.
    for (const char* psz : {eOf == HistOf::kMap ? "map" : "hist", "low", "high", "count"}) {
        enc.Cell(psz);
    }
    enc.EndRow();
    for (const Bucket& b : rows) {
        enc.String(strName);
        Edge(enc, b.bLow, b.llLow);
        Edge(enc, b.bHigh, b.llHigh);
        enc.Unsigned(b.ullCount);
        enc.EndRow();
    }
}

}  // namespace movra_cli
