// `--format text`: what a person reads.
#ifndef MOVRA_CLI_SINK_TEXT_H
#define MOVRA_CLI_SINK_TEXT_H

#include "out_buffer.h"

#include <cstdint>

namespace movra_cli {

// "cpu=N size=N: xx xx ...  |ascii|" and the newline.
void AppendTextRecord(OutBuffer& out, int nCpu, const void* pData, uint32_t uSize);
// "lost cpu=N count=M" and the newline.
void AppendTextLost(OutBuffer& out, int nCpu, uint64_t ullCount);
// "exec pid=.. ppid=.. comm=.. file=.." (or call/arg, return/ret) and the
// newline; false, appending nothing, when the bytes are no demo record.
bool AppendDemoText(OutBuffer& out, const void* pData, uint32_t uSize);

}  // namespace movra_cli

#endif
