// Recognising a record of the bundled demo object, for the sinks that
// decode it.
#ifndef MOVRA_CLI_DEMO_RECORD_H
#define MOVRA_CLI_DEMO_RECORD_H

#include "demo_event.h"

#include <cstdint>
#include <string_view>

namespace movra_cli {

// True when the bytes are a whole demo record of a known kind.
bool AsDemo(const void* pData, uint32_t uSize, movra_demo_event& ev);

// "exec", "call" or "return".
const char* DemoKindName(uint32_t uKind);

// A fixed-size kernel string: up to the first NUL.
inline std::string_view KernelString(const char* p, std::size_t nMax)
{
    std::size_t n = 0;
    while (n < nMax && p[n] != '\0') {
        ++n;
    }
    return {p, n};
}

}  // namespace movra_cli

#endif
