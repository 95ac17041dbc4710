#include "output/interval_header.h"

#include "encoding/encoder.h"
#include "encoding/timestamp.h"

#include <cstdio>

namespace movra_cli {

void AppendIntervalHeader(const IntervalMark& mark, Format format, OutBuffer& out)
{
    LocalTimeFormat clock;
    OutBuffer time(32);
    clock.Append(mark.ullRealtimeNs, time);
    switch (format) {
    case Format::kJson: {
        JsonEncoder enc(out);
        enc.BeginObject();
        enc.Key("interval", true);
        enc.Unsigned(mark.ullNth);
        enc.Key("final", true);
        enc.Bool(mark.bFinal);
        enc.Key("time", true);
        enc.String(time.View());
        enc.Key("seconds", true);
        enc.Float(mark.dSeconds, false);
        enc.Key("cumulative", true);
        enc.Bool(true);
        enc.EndObject();
        out.Append('\n');
        return;
    }
    case Format::kCsv:
        out.Append("interval,final,time,seconds,cumulative\r\n");
        out.AppendInt(mark.ullNth);
        out.Append(mark.bFinal ? ",true," : ",false,");
        out.Append(time.View());
        out.Append(',');
        detail::AppendFloat(mark.dSeconds, false, out);
        out.Append(",true\r\n");
        return;
    case Format::kText:
        break;
    }
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%.3f", mark.dSeconds);
    out.Append("interval ");
    out.AppendInt(mark.ullNth);
    out.Append(mark.bFinal ? ", the run's end, at " : " at ");
    out.Append(time.View());
    out.Append(", ");
    out.Append(sz);
    out.Append(" s in (cumulative: every record since the start)\n");
}

}  // namespace movra_cli
