#ifndef MOVRAEBPF_CORE_UPROBE_KEY_H
#define MOVRAEBPF_CORE_UPROBE_KEY_H

// The uprobe keys both faces print in their lines: "PROG|PATH" and
// "PROG|PATH|0x<hex>".

#include <cstdint>
#include <string>

namespace movra::core {

// Lower-case hex without a prefix, whatever the host's locale.
std::string OffsetHex(uint64_t ull);

std::string UprobeKey(const std::string& strProgName, const std::string& strTargetPath);
std::string UprobeKeyV2(const std::string& strProgName, const std::string& strTargetPath,
                        uint64_t ulFuncOffset);

}  // namespace movra::core

#endif
