// Uprobe targets as the Probes face reads and words them: FILE:SYMBOL[+N]
// or FILE:0xOFFSET resolved to offsets, and where a probe sits.
#ifndef MOVRAEBPF_PROBES_UPROBE_TARGETS_H
#define MOVRAEBPF_PROBES_UPROBE_TARGETS_H

#include "probe_target.h"

#include <movraebpf/probes.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace movra::probes {

// strInFile, when not empty, names the file to read in place of the
// target's own (the file a set holds, by its descriptor).
Status ResolveUprobes(const std::string& strTarget, int nPid, TargetResolution& res,
                      const std::string& strInFile = std::string());
// "FILE:0xOFF (SYMBOL)", the symbol left out when there is none.
std::string Where(const std::string& strFile, uint64_t ullOffset, const std::string& strSymbol);
// Each match's offset and symbol.
std::vector<std::pair<uint64_t, std::string>> AtOf(const TargetResolution& res);
// The target's FILE; "" when the text does not parse.
std::string FileOfTarget(const std::string& strTarget);

}  // namespace movra::probes

#endif
