#include "output/sink.h"

namespace movra_cli {

std::unique_ptr<RecordSink> MakeSink(const SinkConfig& config, std::string& strError)
{
    RecordDecoding decoding;
    if (!MakeRecordDecoding(config.decoding, decoding, strError)) {
        return nullptr;
    }
    switch (config.format) {
    case Format::kJson:
        return MakeJsonSink(std::move(decoding));
    case Format::kText:
        return MakeTextSink(std::move(decoding));
    case Format::kCsv:
        return MakeCsvSink(std::move(decoding));
    }
    strError = "unknown output format";
    return nullptr;
}

}  // namespace movra_cli
