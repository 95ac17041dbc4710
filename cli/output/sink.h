// Where records become output.  The poll loop hands every record and every
// loss report to one sink, which appends whole lines to a reusable buffer;
// it never chooses or tests the format itself.  A new output format is an
// encoder (encoding/encoder.h), a sink over it, and a line in MakeSink.
#ifndef MOVRA_CLI_SINK_H
#define MOVRA_CLI_SINK_H

#include "encoding/out_buffer.h"
#include "options/common_options.h"
#include "output/record_decoding.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace movra_cli {

// One record as the library delivered it.  pData is valid only during the
// call.
struct RecordView {
    int nCpu = 0;
    const void* pData = nullptr;
    uint32_t uSize = 0;
    // When the CLI received it (CLOCK_REALTIME, ns); 0 unless the sink
    // asked for it with NeedsTime().
    uint64_t ullTimeNs = 0;
    // The probe its cookie names (output/probe_names.h); "" when none.
    std::string_view svProbe;
};

class RecordSink {
public:
    virtual ~RecordSink() = default;

    virtual void Record(const RecordView& rec, OutBuffer& out) = 0;
    virtual void Lost(int nCpu, uint64_t ullCount, uint64_t ullTimeNs, OutBuffer& out) = 0;
    // Records this program received but could not write: the output did
    // not keep up.
    virtual void Dropped(uint64_t ullCount, uint64_t ullTimeNs, OutBuffer& out) = 0;

    // Output for programs: stdout then carries nothing but records, and the
    // library's own lines go to stderr.
    virtual bool IsMachineReadable() const = 0;
    // Whether records need their receive time (a clock read each).
    virtual bool NeedsTime() const { return false; }
};

// `--format text`: a hex and ASCII dump per record, or the record decoded
// (name=value pairs, or the demo's own lines).
std::unique_ptr<RecordSink> MakeTextSink(RecordDecoding decoding);
// `--format json`: one JSON object per line.
std::unique_ptr<RecordSink> MakeJsonSink(RecordDecoding decoding);
// `--format csv`: a header row, then one row per record; losses on stderr.
std::unique_ptr<RecordSink> MakeCsvSink(RecordDecoding decoding);

// What a sink is made from: the format and how records are decoded.
struct SinkConfig {
    Format format = Format::kText;
    DecodingRequest decoding;
};

// The one place that picks a sink.  Null, with strError set, when the
// configuration names something the sink cannot serve.
std::unique_ptr<RecordSink> MakeSink(const SinkConfig& config, std::string& strError);
// The same for decoding that is made already.
std::unique_ptr<RecordSink> MakeSink(Format format, RecordDecoding decoding);

}  // namespace movra_cli

#endif
