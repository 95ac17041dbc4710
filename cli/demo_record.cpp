/*
 * Checks that raw bytes are a demo record, copies them out, and names the record's kind.
 */
#include "demo_record.h"

#include <cstring>

namespace movra_cli {

bool AsDemo(const void* pData, uint32_t uSize, movra_demo_event& ev)
{
    // Longer input is accepted, and the bytes past the struct are ignored.
    if (pData == nullptr || uSize < sizeof(ev)) {
        return false;
    }
    // Copying puts no alignment requirement on pData.
    std::memcpy(&ev, pData, sizeof(ev));
    return ev.magic == MOVRA_DEMO_MAGIC &&
           (ev.kind == MOVRA_DEMO_EXEC || ev.kind == MOVRA_DEMO_CALL ||
            ev.kind == MOVRA_DEMO_RETURN);
}

const char* DemoKindName(uint32_t uKind)
{
    switch (uKind) {
    case MOVRA_DEMO_EXEC:
        return "exec";
    case MOVRA_DEMO_CALL:
        return "call";
    default:
        return "return";
    }
}

}  // namespace movra_cli
