#ifndef MOVRA_TEST_EVENT_SINK_H
#define MOVRA_TEST_EVENT_SINK_H

#include "test_event.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace movra_test {

// Collects what the library's callbacks deliver.  The library passes a null
// context, so the sink is process-wide; Reset() it per test.
struct EventSink {
    std::vector<movra_test_event> events;  // records of this process only
    uint64_t ullForeign = 0;               // records of other processes
    uint64_t ullBadSize = 0;               // records not of the fixture's size
    uint64_t ullLost = 0;
    uint64_t ullLostCalls = 0;
    uint64_t ullNonNullContexts = 0;

    void Reset() { *this = EventSink(); }
    // Records of this process with the given kind (and arg, unless ~0).
    std::size_t Count(uint32_t uKind, uint64_t ullArg = ~0ull) const;
};

EventSink& Sink();

// Calls poll(50) until a poll delivers nothing, so that every record already
// written has reached the callbacks; but for at most kDrainLimitMs, since
// other processes' traffic on the same tracepoints never lets it go quiet.
// Records written before the call are read by the first polls anyway.
// False when the bound ended it.
constexpr int kDrainLimitMs = 2000;
bool PollUntilQuiet(const std::function<int(int)>& poll);

void OnSample(void* pCtx, int nCpu, void* pData, uint32_t uSize);
void OnLost(void* pCtx, int nCpu, unsigned long long ullCount);

}  // namespace movra_test

#endif
