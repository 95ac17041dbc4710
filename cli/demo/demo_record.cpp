/*
 * Names a demo record's kind; a number outside the enum gives null, which callers must check for.
 */
#include "demo/demo_record.h"

namespace movra_cli {

const char* DemoKindName(uint64_t ullKind)
{
    switch (ullKind) {
    case MOVRA_DEMO_EXEC:
        return "exec";
    case MOVRA_DEMO_CALL:
        return "call";
    case MOVRA_DEMO_RETURN:
        return "return";
    default:
        return nullptr;
    }
}

}  // namespace movra_cli
