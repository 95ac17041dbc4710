// Names of the bundled demo object's record kinds, for the sinks that
// decode it.
#ifndef MOVRA_CLI_DEMO_RECORD_H
#define MOVRA_CLI_DEMO_RECORD_H

#include "demo/demo_event.h"

#include <cstdint>

namespace movra_cli {

// "exec", "call" or "return"; null for a kind the demo does not have.
const char* DemoKindName(uint64_t ullKind);

}  // namespace movra_cli

#endif
