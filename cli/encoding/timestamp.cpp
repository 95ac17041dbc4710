/*
 * Turns a nanosecond time into local clock text with six fractional digits, calling localtime_r
 * only when the second differs from the one whose text is cached.
 */
#include "encoding/timestamp.h"

#include <cstring>
#include <ctime>

namespace movra_cli {

void LocalTimeFormat::Append(uint64_t ullNs, OutBuffer& out)
{
    const int64_t llSecond = static_cast<int64_t>(ullNs / 1000000000u);
    if (llSecond != m_llSecond) {
        const time_t t = static_cast<time_t>(llSecond);
        tm local;
        if (localtime_r(&t, &local) == nullptr ||
            strftime(m_szClock, sizeof(m_szClock), "%H:%M:%S", &local) != 8) {
            std::memcpy(m_szClock, "??:??:??", 8);
        }
        m_llSecond = llSecond;
    }
    out.Append(std::string_view(m_szClock, 8));
    out.Append('.');
    const uint32_t uMicros = static_cast<uint32_t>(ullNs % 1000000000u / 1000u);
    char sz[6];
    uint32_t u = uMicros;
    // Filled from the right so that leading zeros stay: 1234 microseconds gives 001234.
    for (int i = 5; i >= 0; --i) {
        sz[i] = static_cast<char>('0' + u % 10);
        u /= 10;
    }
    out.Append(std::string_view(sz, 6));
}

}  // namespace movra_cli
