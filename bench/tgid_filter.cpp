/*
 * Spells the process id as hex bytes, lowest first, whatever the host's byte order: 4660 (0x1234)
 * becomes 34120000.
 */
#include "tgid_filter.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace movra_cli_bench {

std::string TgidFilterSet(const char* pszMap)
{
    const uint32_t uTgid = static_cast<uint32_t>(getpid());
    char sz[16];
    std::snprintf(sz, sizeof(sz), "%02x%02x%02x%02x", uTgid & 0xff, uTgid >> 8 & 0xff,
                  uTgid >> 16 & 0xff, uTgid >> 24 & 0xff);
    return std::string(pszMap) + ":00000000=" + sz;
}

}  // namespace movra_cli_bench
