// `--format json`: one JSON object per line, built straight into the
// buffer (no document per record).
#ifndef MOVRA_CLI_SINK_JSON_H
#define MOVRA_CLI_SINK_JSON_H

#include "encoding/out_buffer.h"

#include <cstdint>

namespace movra_cli {

// {"cpu":N,"size":N,"data":"hex"} and the newline.
void AppendJsonRecord(OutBuffer& out, int nCpu, const void* pData, uint32_t uSize);
// {"cpu":N,"lost":M} and the newline.
void AppendJsonLost(OutBuffer& out, int nCpu, uint64_t ullCount);

}  // namespace movra_cli

#endif
