/*
 * Builds the sink for a run: the overload taking a config first resolves how records are decoded,
 * then passes the result to the overload that picks a factory by format.
 */
#include "output/sink.h"

namespace movra_cli {

std::unique_ptr<RecordSink> MakeSink(const SinkConfig& config, std::string& strError)
{
    RecordDecoding decoding;
    if (!MakeRecordDecoding(config.decoding, decoding, strError)) {
        return nullptr;
    }
    std::unique_ptr<RecordSink> pSink = MakeSink(config.format, std::move(decoding));
    if (pSink == nullptr) {
        strError = "unknown output format";
    }
    return pSink;
}

std::unique_ptr<RecordSink> MakeSink(Format format, RecordDecoding decoding)
{
    switch (format) {
    case Format::kJson:
        return MakeJsonSink(std::move(decoding));
    case Format::kText:
        return MakeTextSink(std::move(decoding));
    case Format::kCsv:
        return MakeCsvSink(std::move(decoding));
    }
    // Reached only by a value outside the cases above; the config overload turns this null into
    // its error text.
    return nullptr;
}

}  // namespace movra_cli
