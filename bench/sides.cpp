/*
 * Feeds records and losses from differently shaped callbacks into shared counters, and fires the
 * system call that produces hits. Relaxed atomics suffice for counting but order no other memory.
 */
#include "sides.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace movra_bench {

uint32_t g_uTgid;
std::atomic<uint64_t> g_ullRecords{0};
std::atomic<uint64_t> g_ullLost{0};

void OnSample(void*, int, void* pData, __u32 uSize)
{
    CountRecord(pData, uSize);
}

void OnLost(void*, int, __u64 ullCount)
{
    g_ullLost.fetch_add(ullCount, std::memory_order_relaxed);
}

int OnRingSample(void*, void* pData, size_t nSize)
{
    CountRecord(pData, static_cast<uint32_t>(nSize));
    // Zero lets libbpf carry on; a negative value would stop the poll.
    return 0;
}

void FireGetppid(int n)
{
    for (int i = 0; i < n; ++i) {
        syscall(SYS_getppid);
    }
}

}  // namespace movra_bench
