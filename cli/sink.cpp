/*
 * Picks the record sink for the chosen output format.
 */
#include "sink.h"

namespace movra_cli {

std::unique_ptr<RecordSink> MakeSink(const RunOptions& opts, bool bDecodeDemo,
                                     std::string& strError)
{
    switch (opts.format) {
    case Format::kJson:
        return MakeJsonSink(bDecodeDemo);
    case Format::kText:
        return MakeTextSink(bDecodeDemo);
    }
    // Reached only by a value outside the enumerators handled above; callers test for null.
    strError = "unknown output format";
    return nullptr;
}

}  // namespace movra_cli
