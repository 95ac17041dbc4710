// `--format text`: what a person reads.
#ifndef MOVRA_CLI_SINK_TEXT_H
#define MOVRA_CLI_SINK_TEXT_H

#include "encoding/out_buffer.h"
#include "object/record_plan.h"

#include <cstdint>
#include <string_view>

namespace movra_cli {

// "cpu=N size=N: xx xx ...  |ascii|" and the newline.
void AppendTextRecord(OutBuffer& out, int nCpu, const void* pData, uint32_t uSize);
// "lost cpu=N count=M" and the newline.
void AppendTextLost(OutBuffer& out, int nCpu, uint64_t ullCount);
// "cpu=N size=N: name=value ..." through the plan, and the newline; a
// record shorter than the type ends "(truncated: N of M bytes: xx xx ...)".
// svProbe, when not empty, leads the members as probe="...".
void AppendTypedText(OutBuffer& out, const RecordPlan& plan, int nCpu, const uint8_t* pData,
                     uint32_t uSize, std::string_view svProbe = {});

}  // namespace movra_cli

#endif
