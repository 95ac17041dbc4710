// Receive times as text: local time of day with microseconds.
#ifndef MOVRA_CLI_TIMESTAMP_H
#define MOVRA_CLI_TIMESTAMP_H

#include "encoding/out_buffer.h"

#include <cstdint>

namespace movra_cli {

class LocalTimeFormat {
public:
    // "HH:MM:SS.uuuuuu" of ullNs (CLOCK_REALTIME nanoseconds), in the local
    // time zone.  The calendar part is worked out once per second.
    void Append(uint64_t ullNs, OutBuffer& out);

private:
    int64_t m_llSecond = -1;
    char m_szClock[9] = {};  // "HH:MM:SS"
};

}  // namespace movra_cli

#endif
