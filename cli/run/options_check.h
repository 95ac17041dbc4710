// The names and sizes the command line refers to, checked against the
// object before anything is loaded: the library reads exactly the map's key
// and value sizes from the buffers it is given (for a per-CPU map, a value
// for each possible CPU), and cannot tell a missing program from one the
// kernel refused.  Each --set value is laid out as the kernel reads it, and
// each --const is set on a copy, so that a bad one is refused before load.
#ifndef MOVRA_CLI_OPTIONS_CHECK_H
#define MOVRA_CLI_OPTIONS_CHECK_H

#include "event_map.h"
#include "object_file.h"
#include "options/run_options.h"
#include "probes/pid_filter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace movra_cli {

// The map the records come through, as --events or the rule chose it.
struct EventSource {
    std::string strMap;
    movra::EventMapKind kind = movra::EventMapKind::kPerfBuffer;
    uint32_t uRingBytes = 0;  // a ring buffer's size, its max_entries
};

// vecPrograms: every program of the object, for what is left unloaded;
// filter: what it brings of the process filter, read from the same image.
// object: opened from the file's one reading (CheckedObject::Open).
bool CheckOptionsAgainstObject(RunOptions& opts, const movra::CheckedObject& object,
                               EventSource& events, std::vector<std::string>& vecPrograms,
                               FilterSupport& filter, std::string& strError);

}  // namespace movra_cli

#endif
