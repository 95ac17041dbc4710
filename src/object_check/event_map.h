// The map that the library reads records from unless told otherwise, and
// that the command looks for: one name for both.
#ifndef MOVRA_OBJECT_CHECK_EVENT_MAP_H
#define MOVRA_OBJECT_CHECK_EVENT_MAP_H

namespace movra {

inline constexpr char kEventMapName[] = "perf_event_array_map";

}  // namespace movra

#endif
