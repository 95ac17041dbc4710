// The live one-line status on a terminal's stderr: records, rate, lost
// and, when there are any, dropped.
#ifndef MOVRA_CLI_STATUS_LINE_H
#define MOVRA_CLI_STATUS_LINE_H

#include "output/run_lines.h"

#include <chrono>
#include <cstdint>

namespace movra_cli {

class StatusLine {
public:
    // Draws nothing unless bLive (stderr is a terminal).
    // lost: kNotReported leaves the lost count out.
    explicit StatusLine(bool bLive, LostCount lost = LostCount::kExact)
        : m_bLive(bLive),
          m_lost(lost)
    {}

    // Starts the rate's first interval.
    void Restart();
    // Redraws when half a second has passed since the last drawing.
    void Tick(uint64_t ullRecords, uint64_t ullLost, uint64_t ullDropped);
    // Erases the line, so that other output starts on a clean line.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;

    bool m_bLive;
    LostCount m_lost;
    bool m_bShown = false;
    Clock::time_point m_last = Clock::now();
    uint64_t m_ullLastRecords = 0;
};

}  // namespace movra_cli

#endif
