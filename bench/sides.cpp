#include "sides.h"

#include "bench_event.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace movra_bench {

uint32_t g_uTgid;
std::atomic<uint64_t> g_ullRecords{0};
std::atomic<uint64_t> g_ullLost{0};

void OnSample(void*, int, void* pData, __u32 uSize)
{
    if (uSize >= sizeof(movra_bench_event) &&
        static_cast<const movra_bench_event*>(pData)->tgid == g_uTgid) {
        g_ullRecords.fetch_add(1, std::memory_order_relaxed);
    }
}

void OnLost(void*, int, __u64 ullCount)
{
    g_ullLost.fetch_add(ullCount, std::memory_order_relaxed);
}

void FireGetppid(int n)
{
    for (int i = 0; i < n; ++i) {
        syscall(SYS_getppid);
    }
}

}  // namespace movra_bench
