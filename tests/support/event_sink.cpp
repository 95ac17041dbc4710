#include "event_sink.h"

#include <chrono>
#include <cstring>
#include <unistd.h>

namespace movra_test {

EventSink& Sink()
{
    static EventSink sink;
    return sink;
}

std::size_t EventSink::Count(uint32_t uKind, uint64_t ullArg) const
{
    std::size_t n = 0;
    for (const auto& ev : events) {
        if (ev.kind == uKind && (ullArg == ~0ull || ev.arg == ullArg)) {
            ++n;
        }
    }
    return n;
}

bool PollUntilQuiet(const std::function<int(int)>& poll)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainLimitMs);
    while (poll(50) > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

void OnSample(void* pCtx, int /*nCpu*/, void* pData, uint32_t uSize)
{
    EventSink& s = Sink();
    if (pCtx != nullptr) {
        ++s.ullNonNullContexts;
    }
    // Records come padded to 8 bytes; anything shorter is not ours.
    if (uSize < sizeof(movra_test_event)) {
        ++s.ullBadSize;
        return;
    }
    movra_test_event ev;
    // memcpy asks nothing of pData's alignment.
    std::memcpy(&ev, pData, sizeof(ev));
    // tgid is compared with getpid(), so records from any thread of this process are kept.
    if (ev.tgid != static_cast<uint32_t>(getpid())) {
        ++s.ullForeign;
        return;
    }
    s.events.push_back(ev);
}

void OnLost(void* pCtx, int /*nCpu*/, unsigned long long ullCount)
{
    EventSink& s = Sink();
    if (pCtx != nullptr) {
        ++s.ullNonNullContexts;
    }
    // One call can report several lost records, so records and calls are counted apart.
    s.ullLost += ullCount;
    ++s.ullLostCalls;
}

}  // namespace movra_test
